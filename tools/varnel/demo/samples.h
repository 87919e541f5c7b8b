// Built-in sample documents for the demo, drawn in code so that no binary files
// are kept: `varnel sample KIND OUT.psd`.
#pragma once

#include <string>
#include <vector>

#include "demo/draw.h"
#include "viewer/picture.h"

namespace varnel {

struct SampleKind {
    const char* name;
    const char* description;
};

const std::vector<SampleKind>& SampleKinds();

// Draws the sample picture of that kind (8-bit RGB); false for an unknown kind.
bool DrawSample(const std::string& kind, Picture& picture);

// The colours the samples are drawn in, for the demo's commands.
constexpr Colour kSampleRed = {230, 30, 40};
constexpr Colour kSampleSky = {150, 200, 240};
constexpr Colour kSampleGreen = {40, 160, 80};
constexpr Colour kSampleWhite = {255, 255, 255};
constexpr Colour kSampleBlack = {0, 0, 0};

// Rows a sample for healing is rolled by, and the strips the damaged one loses.
constexpr int32_t kHealRoll = 50;
constexpr int32_t kHealStrip = 10;

int RunSample(const std::vector<const char*>& arguments);

}  // namespace varnel
