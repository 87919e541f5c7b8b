// Healing: the edge strips of a base document replaced from a donor document.
#pragma once

#include <cstdint>

#include "psd/document.h"

namespace varnel {

// The smallest height and width of a donor: its source rows (40 to 59) and
// columns (48 to 51) then lie inside it and outside the strips they replace.
constexpr int32_t kSmallestHealSide = 100;

// What HealDocuments accepts, in the order it checks: the donor alone, before the
// base's file is opened (three 8-bit colour planes, then kStatusTooSmall below
// kSmallestHealSide in height or width); then the pair (the donor's check, the
// base's planes, and kStatusSizeMismatch when the sizes differ).
float CheckHealDonor(const DocumentLayout& donor);
float CheckHealPair(const DocumentLayout& donor, const DocumentLayout& base);

float HealDocuments(const char* donorPath, const char* basePath, bool healColumns);

}  // namespace varnel
