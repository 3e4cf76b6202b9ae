// The timeline drawn as one self-contained SVG image, for a user without a trace viewer:
// a band per process and a lane per thread under it, a box per side of each call placed and
// sized by time (nested calls in rows below their parents), an arrow from each caller's box
// to its callee's, labels where they fit and every call's summary as its box's tooltip, a
// time axis in milliseconds from the first call. No script, style sheet, font or image
// from outside: it opens in any browser as it is.
//
// The scale: kFitWidth pixels for the whole span, widened so that the median call is
// kMedianCallWidth pixels wide, but never past kMaxTimeWidth pixels (a long trace of short
// calls is then drawn narrower than that).
#pragma once

#include <string>

#include "Timeline.h"

namespace orvek::timeline {

inline constexpr double kFitWidth = 1200;
inline constexpr double kMedianCallWidth = 48;
inline constexpr double kMaxTimeWidth = 24000;

// The whole document. Every text the calls carry is escaped: a name or message holding
// markup, quotes or control bytes appears as text, never as part of the drawing.
std::string svgTimeline(const Timeline& timeline);

// Text as XML character data or an attribute value: bytes that are not UTF-8 and control
// characters as the four characters \xNN, & < > " ' as entities.
std::string xmlEscaped(const std::string& text);

}  // namespace orvek::timeline
