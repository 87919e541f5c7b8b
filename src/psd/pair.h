// The two documents of merge and heal: the first (the overlay or the donor) is
// opened and checked whole before the base's file is opened, then the base, and
// the two sizes are compared. The statuses follow that order.
#pragma once

#include <cstdint>
#include <optional>

#include "io/file.h"
#include "psd/document.h"

namespace varnel {

// What merge and heal accept of a pair, in the order they check it: the first
// document (CheckRgbPlanes, and kStatusTooSmall when its height or width is below
// minimumSide; 0: no minimum) before the base's file is opened, then the base
// (CheckRgbPlanes) and kStatusSizeMismatch when the two differ in height or width.
float CheckFirstOfPair(const DocumentLayout& first, int32_t minimumSide);
float CheckPair(const DocumentLayout& first, const DocumentLayout& base, int32_t minimumSide);

class DocumentPair {
public:
    // The acceptance of a command's first document alone, and of the pair.
    using FirstCheck = float (*)(const DocumentLayout& first);
    using PairCheck = float (*)(const DocumentLayout& first, const DocumentLayout& base);

    // ReadLayout and checkFirst of the first document, then ReadLayout of the base
    // and checkPair of the two. Returns the first failure or kStatusOk.
    float Open(const char* firstPath, const char* basePath, FirstCheck checkFirst, PairCheck checkPair);

    // CheckReadUnchanged of both documents, the first failure.
    float CheckReadUnchanged(const OutputFile& output) const;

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
