// Compares a picture read back from the OpenGL device with its committed
// reference in tests/render/gl/reference: at least 99.9 % of the pixels
// within 2 per channel and none beyond 48. A failure writes the actual
// picture and the difference beside the test. With
// KW_UPDATE_RENDER_REFERENCES=1 (scripts/update-render-references.sh) the
// reference is written instead.
#pragma once

#include <cstdint>
#include <vector>

// `pixels`: width x height texels of four bytes each, rows from the top.
void ExpectMatchesReference(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned height,
                            const char* name);
// The same against the reference at `path`; `name` names the files a
// failure writes.
void ExpectMatchesReferenceFile(const std::vector<std::uint8_t>& pixels, unsigned width, unsigned height,
                                const char* path, const char* name);
