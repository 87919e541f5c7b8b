/*
 * Draws the demo's test pictures from formulas and writes one as a PSD document. RunSample checks
 * its arguments, has DrawSample size and paint an 8-bit picture, then picks the depth to write it
 * at. DrawSample must call Resize before any painter, because the painters take their ranges from
 * the picture's width and height. Related kinds share a painter, so the rolled and damaged
 * pictures start from exactly the same rings as the plain one.
 */
#include "demo/samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace varnel {
namespace {

// Clamps before rounding, since a value outside 0 to 255 would wrap in the cast to uint8_t.
uint8_t Channel(double value) { return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, value)))); }

// Shapes in the sample red, a green square and a white triangle.
void DrawShapes(Picture& picture)
{
    FillDisc(picture, 52, 64, 34, kSampleRed);
    FillRectangle(picture, 96, 20, 40, 40, kSampleGreen);
    FillTriangle(picture, 100, 112, 140, 70, 180, 112, kSampleWhite);
    FillRectangle(picture, 150, 16, 28, 28, kSampleRed);
}

void DrawBackdrop(Picture& picture)
{
    for (int32_t y = 0; y < picture.height; ++y) {
        // Runs from 0 on the top row to 1 on the bottom row, so the height must be at least 2.
        const double t = static_cast<double>(y) / (picture.height - 1);
        for (int32_t x = 0; x < picture.width; ++x) {
            const double hill = 0.62 + 0.12 * std::sin(x / 17.0) + 0.05 * std::sin(x / 5.0);
            Colour colour = {Channel(40 + 200 * t), Channel(60 + 80 * t), Channel(160 - 60 * t)};
            // Rows grow downwards, so a larger t is below the ridge, which stays between 0.45 and
            // 0.79. At x = 0 the ridge is 0.62: row 78 (0.614) is still sky and row 79 (0.622) is
            // ground.
            if (t > hill) colour = {Channel(20 + 40 * t), Channel(90 + 60 * t), 40};
            SetPixel(picture, x, y, colour);
        }
    }
    // The disc's lowest row is 56, t = 0.44, so it stays clear of the ridge at its lowest.
    FillDisc(picture, 150, 40, 16, {255, 230, 120});
}

// Rings round the centre over a diagonal gradient: any row out of place shows.
void DrawRings(Picture& picture)
{
    const double cx = picture.width / 2.0;
    const double cy = picture.height / 2.0;
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            // Swings between 0 and 1, with 1 at the centre and a full ring about every 25 pixels
            // (8 pi).
            const double ring = 0.5 + 0.5 * std::cos(r / 4.0);
            SetPixel(picture, x, y,
                     {Channel(60 + 150.0 * x / picture.width * ring + 40), Channel(200.0 * y / picture.height),
                      Channel(120 + 120 * ring)});
        }
    // Starts at row 14, below the 10 rows Damage paints over, so the word survives in the damaged
    // sample.
    DrawText(picture, 10, 14, "HEAL", 2, kSampleWhite);
}

void Roll(Picture& picture, int32_t rows)
{
    // Rows must be read from a copy: rolling by 50 overwrites row 0 first, yet row 50 still needs
    // its old content.
    const Picture source = picture;
    for (int32_t y = 0; y < picture.height; ++y) {
        // The remainder of a negative number is negative in C++, hence the second step. For row 0
        // of 120 rolled by 50, -50 becomes 70; row 50 takes row 0.
        const int32_t from = ((y - rows) % picture.height + picture.height) % picture.height;
        for (int32_t x = 0; x < picture.width; ++x)
            for (int k = 0; k < 3; ++k) picture.At(x, y)[k] = source.At(x, from)[k];
    }
}

// Hazard stripes over the top and bottom strips.
void Damage(Picture& picture)
{
    for (int32_t y = 0; y < picture.height; ++y) {
        if (y >= kHealStrip && y < picture.height - kHealStrip) continue;
        // x + y is constant along a diagonal, so the colour changes every 6 pixels along a row: x
        // = 0 to 5 on row 0 is magenta, 6 to 11 black.
        for (int32_t x = 0; x < picture.width; ++x)
            SetPixel(picture, x, y, ((x + y) / 6) % 2 == 0 ? Colour{255, 0, 255} : kSampleBlack);
    }
}

// Paints from back to front: gradient, 4-pixel frame, disc, label. The label comes last because in
// the wide sample it overlaps the top of the disc.
void DrawLabelledPicture(Picture& picture, const std::string& label)
{
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x)
            SetPixel(picture, x, y,
                     {Channel(255.0 * x / picture.width), Channel(80 + 120.0 * y / picture.height), 200});
    FillRectangle(picture, 0, 0, picture.width, 4, kSampleWhite);
    FillRectangle(picture, 0, picture.height - 4, picture.width, 4, kSampleWhite);
    FillRectangle(picture, 0, 0, 4, picture.height, kSampleWhite);
    FillRectangle(picture, picture.width - 4, 0, 4, picture.height, kSampleWhite);
    const int32_t radius = std::min(picture.width, picture.height) / 4;
    FillDisc(picture, picture.width / 2, picture.height / 2, radius, kSampleRed);
    // At scale 4 a four-letter label is 96 pixels wide, the whole width of the tall sample. Scale
    // 3 makes it 72, which leaves 12 on each side.
    const int scale = picture.width > picture.height ? 4 : 3;
    DrawText(picture, (picture.width - TextWidth(label, scale)) / 2, 10, label, scale, kSampleWhite);
}

// A hue ramp above a gray ramp, both from left to right.
void DrawRamp(Picture& picture)
{
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const double t = static_cast<double>(x) / (picture.width - 1);
            if (y < picture.height / 2) {
                const double h = t * 6.0;
                const double f = h - std::floor(h);
                // The last column has t = 1 and h = 6; the remainder brings it back to sector 0,
                // so the ramp ends in the red it began with and the index stays below 6.
                const int sector = static_cast<int>(h) % 6;
                // Each sector holds one channel full and one at zero while the third rises or
                // falls with f. At x = 51 of 256, t = 0.2 and h = 1.2, so sector 1 with f = 0.2
                // gives (204, 255, 0).
                const double rgb[6][3] = {{1, f, 0}, {1 - f, 1, 0}, {0, 1, f}, {0, 1 - f, 1}, {f, 0, 1}, {1, 0, 1 - f}};
                SetPixel(picture, x, y,
                         {Channel(255 * rgb[sector][0]), Channel(255 * rgb[sector][1]), Channel(255 * rgb[sector][2])});
            } else {
                const uint8_t gray = Channel(255 * t);
                SetPixel(picture, x, y, {gray, gray, gray});
            }
        }
}

// Used for listing only. DrawSample compares the names itself and sets the sizes, so a new kind or
// size has to be entered in both places.
const std::vector<SampleKind> kKinds = {
    {"shapes", "192 x 128: red, green and white shapes on a sky-blue background"},
    {"overlay", "192 x 128: the same shapes on black (black is the key colour for merging)"},
    {"backdrop", "192 x 128: a landscape to merge the shapes over"},
    {"picture", "160 x 120: rings over a gradient, the picture to heal"},
    {"rolled", "160 x 120: the picture rolled down by 50 rows, the donor for healing"},
    {"damaged", "160 x 120: the picture with its top and bottom 10 rows destroyed"},
    {"wide", "256 x 96: a wide picture for thumbnails"},
    {"tall", "96 x 224: a tall picture for thumbnails"},
    {"ramp", "256 x 96: a hue ramp above a gray ramp, for grayscale conversion"},
    {"deep", "192 x 128: the shapes at 16 bits per channel, which the commands refuse"},
};

}  // namespace

const std::vector<SampleKind>& SampleKinds() { return kKinds; }

// An unknown kind leaves the picture untouched.
bool DrawSample(const std::string& kind, Picture& picture)
{
    if (kind == "shapes" || kind == "overlay" || kind == "deep") {
        picture.Resize(192, 128, 3);
        FillRectangle(picture, 0, 0, 192, 128, kind == "overlay" ? kSampleBlack : kSampleSky);
        DrawShapes(picture);
    } else if (kind == "backdrop") {
        picture.Resize(192, 128, 3);
        DrawBackdrop(picture);
    } else if (kind == "picture" || kind == "rolled" || kind == "damaged") {
        picture.Resize(160, 120, 3);
        DrawRings(picture);
        if (kind == "rolled") Roll(picture, kHealRoll);
        if (kind == "damaged") Damage(picture);
    } else if (kind == "wide") {
        picture.Resize(256, 96, 3);
        DrawLabelledPicture(picture, "WIDE");
    } else if (kind == "tall") {
        picture.Resize(96, 224, 3);
        DrawLabelledPicture(picture, "TALL");
    } else if (kind == "ramp") {
        picture.Resize(256, 96, 3);
        DrawRamp(picture);
    } else {
        return false;
    }
    return true;
}

// Returns 2 for a wrong argument count or an unknown kind, 1 when writing fails and 0 on success.
// The kind is settled before anything is written, so a mistyped one creates no file.
int RunSample(const std::vector<const char*>& arguments)
{
    if (arguments.size() != 2) {
        std::fprintf(stderr, "varnel: sample takes KIND OUT.psd; the kinds are:\n");
        for (const SampleKind& kind : kKinds) std::fprintf(stderr, "  %-10s %s\n", kind.name, kind.description);
        return 2;
    }
    Picture picture;
    if (!DrawSample(arguments[0], picture)) {
        std::fprintf(stderr, "varnel: no sample kind '%s' (varnel sample lists them)\n", arguments[0]);
        return 2;
    }
    // "deep" is drawn in 8 bits like "shapes"; only the written document differs. The std::string
    // is needed because == on two char pointers would compare addresses.
    const int depth = std::string(arguments[0]) == "deep" ? 16 : 8;
    if (!WritePsdDocument(arguments[1], picture, depth)) {
        std::fprintf(stderr, "varnel: cannot write %s\n", arguments[1]);
        return 1;
    }
    std::printf("sample %s -> %s (%d x %d, %d-bit RGB)\n", arguments[0], arguments[1], picture.width, picture.height,
                depth);
    return 0;
}

}  // namespace varnel
