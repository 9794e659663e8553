// The window's font, "MS Sans Serif", as the form was designed with it on a
// 96-dpi Windows screen.
#pragma once

class QWidget;

namespace windowfont {

// Registers the "MS Sans Serif" bitmap font embedded in the program and names
// scalable faces of close metrics to stand in where it is missing. Call once
// at start-up, after the application object exists.
void Register();

// Lays the form's fonts out at the design's 96 dpi whatever the screen's:
// every point size becomes the pixel size that it had there, or for the
// bitmap font the one by which Qt picks the strike that GDI drew it from.
// Where the face that Qt picks cannot draw bold (the bitmap font), bold text
// is drawn as GDI drew it: each glyph twice, one pixel apart, one pixel wider.
void UseDesignFonts(QWidget& form);

}  // namespace windowfont
