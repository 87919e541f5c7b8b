// The two documents of merge and heal: the first (the overlay or the donor) is
// opened and checked whole before the base's file is opened, then the base, and
// the two sizes are compared. The statuses follow that order.
#pragma once

#include <cstdint>
#include <optional>

#include "io/file.h"
#include "psd/document.h"

namespace varnel {

class DocumentPair {
public:
    // ReadRgbLayout of the first document, kStatusTooSmall when its height or width
    // is below minimumSide (0: no minimum), ReadRgbLayout of the base, and kStatusSizeMismatch when
    // the two differ in height or width. Returns the first failure or kStatusOk.
    float Open(const char* firstPath, const char* basePath, int32_t minimumSide);

    // Closes both files, before the output replaces one of them.
    void Close();

    InputFile& First() { return *first_; }
    InputFile& Base() { return *base_; }
    const DocumentLayout& FirstLayout() const { return firstLayout_; }
    const DocumentLayout& BaseLayout() const { return baseLayout_; }

private:
    std::optional<InputFile> first_;
    std::optional<InputFile> base_;
    DocumentLayout firstLayout_;
    DocumentLayout baseLayout_;
};

}  // namespace varnel
