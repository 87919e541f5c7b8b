// Merging: the painted pixels of an overlay document laid over a base document.
#pragma once

#include <cstdint>

#include "psd/document.h"

namespace varnel {

// What MergeDocuments accepts, in the order it checks: the overlay alone, before
// the base's file is opened (three 8-bit colour planes); then the pair (the
// overlay's check, the base's planes, and kStatusSizeMismatch when the sizes
// differ).
float CheckMergeOverlay(const DocumentLayout& overlay);
float CheckMergePair(const DocumentLayout& overlay, const DocumentLayout& base);

float MergeDocuments(const char* overlayPath, const char* basePath, float keyColour);

}  // namespace varnel
