#pragma once
// The sample logo shipped in samples/: "T6420" in large letters over "SAMPLE LOGO", in a double
// frame. Drawn here so that the committed file can be rebuilt and checked.

namespace t6420::testing {

// The palette index at column x, row y (row 0 at the top): 0 for ink, 1 for background, as in
// a monochrome BMP whose colour 0 is black.
int SampleLogoPixel(int x, int y);

}  // namespace t6420::testing
