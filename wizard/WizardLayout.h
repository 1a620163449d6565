#pragma once
// Where every control of the wizard's two windows sits and what it shows, in one table that
// both faces build from, so that the Qt and the Win32 windows match control for control.
#include "wizard/WizardConst.h"

namespace WizardLayout {

struct TRect {
    int Left, Top, Width, Height;
};

// The wizard and the exit dialog: place on the screen and client size.
inline constexpr TRect kForm1 = {192, 110, 640, 480};
inline constexpr TRect kForm2 = {320, 232, 315, 146};

// Every page fills one rectangle of the window, with "<- Back" and "Next ->" in one row.
inline constexpr int kPageCount = 6;
inline constexpr TRect kPage = {128, 64, 353, 249};
inline constexpr const char* kPageCaptions[kPageCount] = {
    WizardText::Page1Caption, WizardText::Page2Caption, WizardText::Page3Caption,
    WizardText::Page4Caption, WizardText::Page5Caption, WizardText::Page6Caption};

enum class TKind { Picture, Button, Edit, Gauge, Radio };

// A control of a page (1..6), or of the window itself (page 0). Number is its number among
// the controls of its kind (Button7 is 7); Text is a caption, or a picture's file in assets/.
struct TControl {
    TKind Kind;
    int Number;
    int Page;
    TRect Place;
    const char* Text;
};

inline constexpr int kButtonWidth = 75, kButtonHeight = 25;
inline constexpr int kBackLeft = 8, kNextLeft = 264, kButtonRowTop = 216;

// In the order the controls are stacked within their page: the engine's gauge lies beneath
// the download button and shows once the button is hidden.
inline constexpr TControl kControls[] = {
    {TKind::Picture, 1, 0, {0, 0, 640, 480}, "night-sky.jpg"},
    {TKind::Button, 1, 1, {kBackLeft, kButtonRowTop, 75, 25}, WizardText::Back},
    {TKind::Button, 2, 1, {kNextLeft, kButtonRowTop, 75, 25}, WizardText::Next},
    {TKind::Edit, 1, 2, {8, 80, 337, 21}, nullptr},
    {TKind::Button, 4, 2, {kBackLeft, kButtonRowTop, 75, 25}, WizardText::Back},
    {TKind::Button, 3, 2, {kNextLeft, kButtonRowTop, 75, 25}, WizardText::Next},
    {TKind::Picture, 2, 2, {168, 200, 32, 39}, "figure-a.jpg"},
    {TKind::Button, 6, 3, {kBackLeft, kButtonRowTop, 75, 25}, WizardText::Back},
    {TKind::Button, 7, 3, {144, 128, 75, 25}, WizardText::StartUnTWK},
    {TKind::Button, 5, 3, {kNextLeft, kButtonRowTop, 75, 25}, WizardText::Next},
    {TKind::Gauge, 2, 3, {88, 216, 169, 28}, nullptr},
    {TKind::Picture, 3, 3, {224, 112, 32, 39}, "figure-a.jpg"},
    {TKind::Picture, 4, 3, {112, 112, 32, 39}, "figure-b.jpg"},
    {TKind::Gauge, 1, 4, {112, 216, 121, 25}, nullptr},
    {TKind::Button, 9, 4, {kBackLeft, kButtonRowTop, 75, 25}, WizardText::Back},
    {TKind::Button, 10, 4, {112, 216, 121, 25}, WizardText::DownloadEngine},
    {TKind::Button, 8, 4, {kNextLeft, kButtonRowTop, 75, 25}, WizardText::Next},
    {TKind::Picture, 5, 4, {80, 208, 32, 39}, "figure-a.jpg"},
    {TKind::Picture, 6, 4, {232, 208, 32, 39}, "figure-b.jpg"},
    {TKind::Edit, 2, 5, {32, 56, 313, 21}, nullptr},
    {TKind::Edit, 3, 5, {8, 96, 305, 21}, nullptr},
    {TKind::Button, 12, 5, {kBackLeft, kButtonRowTop, 75, 25}, WizardText::Back},
    {TKind::Button, 11, 5, {kNextLeft, kButtonRowTop, 75, 25}, WizardText::Next},
    {TKind::Picture, 7, 5, {312, 88, 32, 39}, "figure-a.jpg"},
    {TKind::Picture, 8, 5, {0, 56, 32, 39}, "figure-b.jpg"},
    {TKind::Radio, 1, 6, {72, 144, 105, 17}, WizardText::BroadbandMode},
    {TKind::Radio, 2, 6, {72, 160, 113, 17}, WizardText::DialUpMode},
    {TKind::Button, 14, 6, {kBackLeft, kButtonRowTop, 75, 25}, WizardText::Back},
    {TKind::Button, 13, 6, {kNextLeft, kButtonRowTop, 75, 25}, WizardText::Next},
    {TKind::Picture, 9, 6, {280, 176, 32, 39}, "figure-a.jpg"},
    {TKind::Picture, 10, 6, {24, 176, 32, 39}, "figure-b.jpg"},
    {TKind::Button, 15, 0, {kPage.Left, 320, 75, 25}, WizardText::ExitSetup},
};

// The buttons that start disabled: "<- Back" on the first page and "Next ->" behind each of
// the two downloads.
inline constexpr int kInitiallyDisabledButtons[] = {1, 5, 8};

// One line of text on a page (LabelN), at the page's left edge.
struct TPageText {
    int Page;
    int Number;
    int Top;
    const char* Text;
};
inline constexpr int kTextLeft = 8;

inline constexpr TPageText kPageTexts[] = {
    {1, 1, 16, "Welcome to the Tarnwick Downloader XP Live setup program"},
    {1, 2, 48, "This program with lead you through the setup process and the following"},
    {1, 25, 64, "steps:"},
    {1, 3, 80, "1. UnTWK (Extract installation files)"},
    {1, 4, 96, "2. Download the latest engine from our servers"},
    {1, 5, 112, "3. Declare where you want the program installed (Default recommended)"},
    {1, 6, 128, "4. Final options (shortcut.. etc)"},
    {1, 7, 152, "When you are ready click next."},
    {2, 8, 24, "Please enter the path where you want to install Tarnwick Downloader"},
    {2, 9, 40, "The default path is OK in most case, if you dont have at least 20 MB"},
    {2, 10, 56, "space on the drive or just want another path, type it here."},
    {3, 11, 24, "Now the installer will UnTWK the files to the folder you selected."},
    {3, 12, 40, "This will take a few seconds depending on your computer's speed"},
    {3, 13, 56, "When completed the \"Next\" button will show. You need to connect to"},
    {3, 33, 72, "the Internet at the setup progress, if you have a dial-up, please connect"},
    {3, 34, 88, "now."},
    {4, 14, 24, "Tarnwick downloader XP has a self updater which automaticaly keeps"},
    {4, 15, 40, "itself up to date with the latest settings. The engine is not included"},
    {4, 16, 56, "because it may be out of date. To ensure you install the latest version the"},
    {4, 17, 72, "installer will download it for you. The download is not large but depending"},
    {4, 18, 88, "on your internet connection speed it may take a few seconds. \"next\" will"},
    {4, 26, 104, "appear when you can continue."},
    {5, 19, 24, "You're almost done. We need know where are your Tarnwick and"},
    {5, 20, 40, "MatchMaker installed. Please enter it below."},
    {5, 21, 120, "(If you dont know these, leave them. Tarnwick Downloader will check"},
    {5, 32, 136, "them everytime you load it and notify if its invalid)"},
    {6, 22, 24, "Tarnwick Downloader installed successfully. Now the last step is"},
    {6, 23, 40, "to write some settings file and make a shortcut to the startup folder."},
    {6, 24, 56, "Click on the next to do it, exit this installer and launch your new software"},
    {6, 27, 72, "If you have a broadband and Tarnwick Downloader can access the"},
    {6, 28, 88, "Internet anytime, select the broadband mode. Tarnwick Downloader will"},
    {6, 29, 104, "load up with Windows. If you have to dial-up first, select the dial-up mode,"},
    {6, 30, 120, "setup will create a desktop icon, so you can start the tool maually if you"},
    {6, 31, 136, "connected."},
};

// The widest a line of text may be drawn, lineHeight pixels high: its page's width less a
// margin on each side, and it ends before any control of the page that lies beside it (a
// picture, an edit). 0 when a control covers the line's start.
inline constexpr int kTextGap = 4;
constexpr int TextRoom(const TPageText& line, int lineHeight) {
    int right = kPage.Width - kTextLeft;
    for (const TControl& c : kControls) {
        const bool beside = c.Page == line.Page && c.Place.Top < line.Top + lineHeight &&
                            line.Top < c.Place.Top + c.Place.Height;
        if (!beside) continue;
        if (c.Place.Left <= kTextLeft) return 0;
        right = right < c.Place.Left - kTextGap ? right : c.Place.Left - kTextGap;
    }
    return right - kTextLeft;
}

// The keyboard. Enter presses the page's action: the first of its buttons here that is shown
// and enabled ("Start UnTWK" before the unpack step, then "Next ->"); none while a step runs.
// Escape presses "Exit Setup". When a page shows, and when a step completes, the focus goes to
// the page's field (a radio means the checked one of the pair), else to its action.
inline constexpr int kExitButton = 15;
struct TPageKeys {
    int Actions[2]; // button numbers, 0 for none
    TKind FieldKind;
    int Field; // 0: the page has no field
};
inline constexpr TPageKeys kPageKeys[kPageCount] = {
    {{2, 0}, TKind::Edit, 0},  {{3, 0}, TKind::Edit, 1},  {{7, 5}, TKind::Edit, 0},
    {{10, 8}, TKind::Edit, 0}, {{11, 0}, TKind::Edit, 2}, {{13, 0}, TKind::Radio, 1},
};

// The button Enter presses on page (1..6): usable(n) tells whether ButtonN shows and is
// enabled. 0 when none is.
template <class Usable> int PageAction(int page, Usable&& usable) {
    for (int button : kPageKeys[page - 1].Actions)
        if (button != 0 && usable(button)) return button;
    return 0;
}

// The exit dialog: three lines of question over "Yes" and "No".
inline constexpr TPageText kExitTexts[] = {
    {0, 1, 8, WizardText::ExitQuestion1},
    {0, 2, 24, WizardText::ExitQuestion2},
    {0, 3, 40, WizardText::ExitQuestion3},
};
// Leaving is never a slip of a key away: "No" is the dialog's default, its first focus and
// its answer to Escape.
inline constexpr TRect kExitYes = {8, 112, 75, 25};
inline constexpr TRect kExitNo = {232, 112, 75, 25};
// The widest a line of the exit dialog may be drawn.
inline constexpr int kExitTextRoom = kForm2.Width - 2 * kTextLeft;

} // namespace WizardLayout
