#include "psd/pair.h"

#include "status.h"

namespace varnel {

float DocumentPair::Open(const char* firstPath, const char* basePath, int32_t minimumSide)
{
    first_.emplace(firstPath);
    if (const float status = ReadRgbLayout(*first_, firstLayout_); status != kStatusOk) return status;
    const PsdHeader& first = firstLayout_.header;
    if (minimumSide > 0 && (first.height < minimumSide || first.width < minimumSide)) return kStatusTooSmall;

    base_.emplace(basePath);
    if (const float status = ReadRgbLayout(*base_, baseLayout_); status != kStatusOk) return status;
    const PsdHeader& base = baseLayout_.header;
    if (base.height != first.height || base.width != first.width) return kStatusSizeMismatch;
    return kStatusOk;
}

void DocumentPair::Close()
{
    if (first_) first_->Close();
    if (base_) base_->Close();
}

}  // namespace varnel
