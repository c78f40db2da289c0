// Numeric ids of the pictures and the icon compiled into the program (see resources/png and
// resources/icon; tools/art draws them).
#pragma once

namespace resource_ids {

inline constexpr int kAppIcon = 128;

inline constexpr int kHeader = 132;          // 700 x 114, stretched to the window width
inline constexpr int kFooter = 133;          // 895 x 31, stretched to the window width
inline constexpr int kCloseNormal = 134;     // 38 x 25, white cross on transparent
inline constexpr int kCloseHover = 135;      // white cross on red
inline constexpr int kClosePressed = 136;    // white cross on darker red
inline constexpr int kMinimizeNormal = 137;  // 36 x 25, white bar on transparent
inline constexpr int kMinimizeHover = 138;   // white bar on a light veil
inline constexpr int kMinimizePressed = 139;
inline constexpr int kLeftEdge = 140;        // 4 x 455
inline constexpr int kTitle = 141;           // title lettering
inline constexpr int kRightEdge = 142;       // 4 x 455
inline constexpr int kHouse = 143;           // 23 x 23
inline constexpr int kMessagePanel = 144;    // 359 x 134, key-coloured corner pixels
inline constexpr int kLogo = 145;            // 355 x 71, logo with slogan
inline constexpr int kFrameBusyHover = 146;  // 80 x 80 tile frames
inline constexpr int kFrameBusy = 147;
inline constexpr int kFrameIdle = 148;
inline constexpr int kFrameIdleHover = 149;

// Program icons, 50 x 50, one per catalogue entry (each used once).
inline constexpr int kIconDownloader = 150;  // download arrow into a tray
inline constexpr int kIconArchiver = 151;    // zipped file
inline constexpr int kIconScreenshot = 152;  // capture corners and lens
inline constexpr int kIconCleaner = 153;     // broom with sparkles
inline constexpr int kIconNotes = 154;       // note page and pencil
inline constexpr int kIconPictures = 155;    // framed landscape
inline constexpr int kIconMusic = 156;       // beamed notes
inline constexpr int kIconAlarm = 157;       // alarm clock

// True when the compiled-in pictures are present (they are linked in with this library).
bool PicturesLinked();

}  // namespace resource_ids
