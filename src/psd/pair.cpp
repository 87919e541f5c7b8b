/*
 * Takes two documents through one sequence, in which the first status other than kStatusOk ends
 * the work. Base and CheckReadUnchanged need an Open that returned kStatusOk, because they
 * dereference optionals filled only there.
 */
#include "psd/pair.h"

#include "status.h"

namespace varnel {

float CheckFirstOfPair(const DocumentLayout& first, int32_t minimumSide)
{
    if (const float status = CheckRgbPlanes(first); status != kStatusOk) return status;
    const PsdHeader& header = first.header;
    // With a minimumSide of 64, 64 × 64 passes and 63 × 500 is too small.
    if (minimumSide > 0 && (header.height < minimumSide || header.width < minimumSide)) return kStatusTooSmall;
    return kStatusOk;
}

float CheckPair(const DocumentLayout& first, const DocumentLayout& base, int32_t minimumSide)
{
    if (const float status = CheckFirstOfPair(first, minimumSide); status != kStatusOk) return status;
    if (const float status = CheckRgbPlanes(base); status != kStatusOk) return status;
    // Equal sizes also carry the first document's minimum side over to the base.
    if (base.header.height != first.header.height || base.header.width != first.header.width)
        return kStatusSizeMismatch;
    return kStatusOk;
}

float DocumentPair::Open(const char* firstPath, const char* basePath, FirstCheck checkFirst, PairCheck checkPair)
{
    first_.emplace(firstPath);
    if (const float status = ReadLayout(*first_, firstLayout_); status != kStatusOk) return status;
    if (const float status = checkFirst(firstLayout_); status != kStatusOk) return status;
    base_.emplace(basePath);
    if (const float status = ReadLayout(*base_, baseLayout_); status != kStatusOk) return status;
    return checkPair(firstLayout_, baseLayout_);
}

float DocumentPair::CheckReadUnchanged(const OutputFile& output) const
{
    // The qualifier is needed: inside the class the bare name finds this one-argument member, not
    // the free function.
    if (const float status = varnel::CheckReadUnchanged(*first_, output); status != kStatusOk) return status;
    return varnel::CheckReadUnchanged(*base_, output);
}

void DocumentPair::Close()
{
    // After an Open that failed early, base_ may still be empty.
    if (first_) first_->Close();
    if (base_) base_->Close();
}

}  // namespace varnel
