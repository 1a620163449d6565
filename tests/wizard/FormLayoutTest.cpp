/*
 * Checks the wizard's starting layout without clicking anything: the fixed size, place and window
 * buttons of the main window and the hidden exit dialog, each named control's parent page, text
 * and state, the shared page rectangle with Back and Next in one place, the page labels and
 * pictures, and that every text fits its label. Controls are looked up by object name through
 * Form's child tree, so a renamed or reparented widget fails the lookup and parent checks.
 */
#include <QAbstractButton>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "WizardFixture.h"

namespace {

using FormLayout = WizardFixture;

TEST_F(FormLayout, WindowsHaveTheirCaptionsFramesAndPlaces) {
    Form->show();
    EXPECT_EQ(Form->windowTitle(), "Tarnwick Downloader XP Setup");
    EXPECT_EQ(Form->size(), QSize(640, 480));
    // Equal minimum and maximum sizes keep the window from being resized away from 640 by 480.
    EXPECT_EQ(Form->minimumSize(), Form->maximumSize());
    EXPECT_EQ(Form->pos(), QPoint(192, 110));
    const Qt::WindowFlags flags = Form->windowFlags();
    // Once CustomizeWindowHint is set, Qt shows only the title-bar buttons that are hinted, which
    // gives the two checks below their meaning.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    // A close box, which asks the exit question; no minimise or maximise box.
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // WindowMinMaxButtonsHint holds the bits of both buttons, so this passes only when neither is
    // set.
    EXPECT_FALSE(flags & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(QApplication::applicationName(), "Tarnwick Downloader Setup");

    const TForm2& dialog = Form->Form2;
    EXPECT_TRUE(dialog.isHidden());
    EXPECT_EQ(dialog.windowTitle(), "Exit");
    EXPECT_EQ(dialog.size(), QSize(315, 146));
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    EXPECT_EQ(dialog.pos(), QPoint(320, 232));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    // A width of 0 means only the position is checked, which suits labels sized by their text; the
    // buttons are also held to 75 by 25.
    const struct {
        const QWidget& widget;
        QRect geometry;
        QString text;
    } dialogControls[] = {
        {dialog.Label1,
         {8, 8, 0, 0},
         "You're about to stop installing Tarnwick Downloader XP Live."},
        {dialog.Label2,
         {8, 24, 0, 0},
         "Some files may remain on your computer. Are you sure you want"},
        {dialog.Label3, {8, 40, 0, 0}, "to stop the install progress?"},
        {dialog.Button1, {8, 112, 75, 25}, "Yes"},
        {dialog.Button2, {232, 112, 75, 25}, "No"},
    };
    for (const auto& c : dialogControls) {
        EXPECT_EQ(c.widget.pos(), c.geometry.topLeft()) << c.text.toStdString();
        if (c.geometry.width() > 0) {
            EXPECT_EQ(c.widget.size(), c.geometry.size());
        }
        const auto* label = qobject_cast<const QLabel*>(&c.widget);
        const auto* button = qobject_cast<const QAbstractButton*>(&c.widget);
        // Each control here is either a label or a button, and its text is read from whichever it
        // is.
        EXPECT_EQ(label ? label->text() : button->text(), c.text);
    }
}

TEST_F(FormLayout, EveryControlSitsInsideItsPageWithItsTextAndStartingState) {
    struct Control {
        const char* name;
        const char* parent;
        const char* text;
        bool enabled;
        bool shown; // not hidden within its parent
    };
    // The default install folder shown in Edit1 sits below the test's home folder.
    const std::string installFolder =
        home_.string() + "/.local/share/Brindle/Tarnwick Online/Tarnwick Downloader";
    const Control controls[] = {
        {"Image1", "Form1", nullptr, true, true},
        {"GroupBox1", "Form1", "Welcome!", true, true},
        {"GroupBox2", "Form1", "Step 1: UnTWK", true, false},
        {"GroupBox3", "Form1", "Step 1: UnTWK", true, false},
        {"GroupBox4", "Form1", "Step 2: Download latest engine", true, false},
        {"GroupBox5", "Form1", "Step 3: Set up settings", true, false},
        {"GroupBox6", "Form1", "Step 4: Prepare software", true, false},
        {"Button1", "GroupBox1", "<- Back", false, true},
        {"Button2", "GroupBox1", "Next ->", true, true},
        {"Button4", "GroupBox2", "<- Back", true, true},
        {"Button3", "GroupBox2", "Next ->", true, true},
        {"Button6", "GroupBox3", "<- Back", true, true},
        {"Button7", "GroupBox3", "Start UnTWK", true, true},
        {"Button5", "GroupBox3", "Next ->", false, true},
        {"Button9", "GroupBox4", "<- Back", true, true},
        {"Button10", "GroupBox4", "Download latest engine", true, true},
        {"Button8", "GroupBox4", "Next ->", false, true},
        {"Button12", "GroupBox5", "<- Back", true, true},
        {"Button11", "GroupBox5", "Next ->", true, true},
        {"Button14", "GroupBox6", "<- Back", true, true},
        {"Button13", "GroupBox6", "Next ->", true, true},
        {"Button15", "Form1", "Exit Setup", true, true},
        {"Edit1", "GroupBox2", installFolder.c_str(), true, true},
        {"Edit2", "GroupBox5", "C:\\Program Files\\Tarnwick Ascendant\\Matchmaker", true, true},
        {"Edit3", "GroupBox5", "C:\\Program Files\\Marshkin\\Tarnwick", true, true},
        {"RadioButton1", "GroupBox6", "Broadband Mode", true, true},
        {"RadioButton2", "GroupBox6", "Dial-Up Mode", true, true},
        {"Gauge2", "GroupBox3", "0%", true, true},
        {"Gauge1", "GroupBox4", "0%", true, true},
        {"Image2", "GroupBox2", nullptr, true, true},
        {"Image3", "GroupBox3", nullptr, true, true},
        {"Image4", "GroupBox3", nullptr, true, true},
        {"Image5", "GroupBox4", nullptr, true, true},
        {"Image6", "GroupBox4", nullptr, true, true},
        {"Image7", "GroupBox5", nullptr, true, true},
        {"Image8", "GroupBox5", nullptr, true, true},
        {"Image9", "GroupBox6", nullptr, true, true},
        {"Image10", "GroupBox6", nullptr, true, true},
    };
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        auto* w = Form->findChild<QWidget*>(c.name);
        // Both lookups must succeed before the parent's name can be read.
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
        // The whole geometry must lie within the parent's rectangle, so a control poking out of
        // its page fails.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()));
        EXPECT_EQ(w->isEnabled(), c.enabled);
        // isHidden reads the widget's own flag, so this check does not depend on whether the
        // window itself is showing.
        EXPECT_EQ(!w->isHidden(), c.shown);
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
        if (auto* gauge = qobject_cast<TGauge*>(w)) text = gauge->Text();
        // A null text, used for the pictures, skips the text check while the parent and state are
        // still compared.
        if (c.text != nullptr) {
            EXPECT_EQ(text.toStdString(), c.text);
        }
    }
    EXPECT_TRUE(Form->RadioButton1.isChecked());
    EXPECT_FALSE(Form->RadioButton2.isChecked());
    // Both gauges run from 0 to 100 and start at 0, matching their 0% text.
    for (const TGauge* g : {&Form->Gauge1, &Form->Gauge2}) {
        EXPECT_EQ(g->MinValue(), 0);
        EXPECT_EQ(g->MaxValue(), 100);
        EXPECT_EQ(g->Progress(), 0);
    }
}

TEST_F(FormLayout, PagesShareOneRectangleAndKeepBackAndNextInOnePlace) {
    // The page rectangle is in the window's coordinates; the Back and Next rectangles are in the
    // page's.
    const QRect page(128, 64, 353, 249);
    const QRect back(8, 216, 75, 25), next(264, 216, 75, 25);
    const struct {
        const QGroupBox& page;
        const QPushButton& back;
        const QPushButton& next;
    } pages[] = {
        {Form->GroupBox1, Form->Button1, Form->Button2},
        {Form->GroupBox2, Form->Button4, Form->Button3},
        {Form->GroupBox3, Form->Button6, Form->Button5},
        {Form->GroupBox4, Form->Button9, Form->Button8},
        {Form->GroupBox5, Form->Button12, Form->Button11},
        {Form->GroupBox6, Form->Button14, Form->Button13},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.page.objectName().toStdString());
        EXPECT_EQ(p.page.geometry(), page);
        EXPECT_EQ(p.back.geometry(), back);
        EXPECT_EQ(p.next.geometry(), next);
        // The controls a user works with never cover one another; only the engine's gauge
        // waits beneath its button.
        QList<const QWidget*> controls;
        // findChildren searches the whole subtree, so controls nested deeper in the page are
        // included too.
        for (const QWidget* w : p.page.findChildren<const QWidget*>()) {
            if (qobject_cast<const QPushButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
                qobject_cast<const TGauge*>(w))
                controls.push_back(w);
        }
        for (const QWidget* a : controls) {
            for (const QWidget* b : controls) {
                // Comparing the pointers checks each unordered pair once and never a control
                // against itself; Gauge1 and Button10 are exempt because they share one rectangle,
                // checked after the loop.
                if (a >= b || (a == &Form->Gauge1 && b == &Form->Button10) ||
                    (b == &Form->Gauge1 && a == &Form->Button10))
                    continue;
                EXPECT_FALSE(a->geometry().intersects(b->geometry()))
                    << a->objectName().toStdString() << " and " << b->objectName().toStdString();
            }
        }
    }
    EXPECT_EQ(Form->Gauge1.geometry(), Form->Button10.geometry());
    // "Exit Setup" sits below the pages, on their left edge.
    EXPECT_EQ(Form->Button15.x(), page.left());
    // bottom() is the last row inside the page, 64 + 249 - 1 = 312, so Exit Setup must start at
    // row 313 or lower.
    EXPECT_GT(Form->Button15.y(), page.bottom());
    EXPECT_EQ(Form->Button15.size(), back.size());
}

TEST_F(FormLayout, PageTextsAreOneLineLabelsAtTheLeftEdge) {
    const struct {
        const char* name;
        const char* page;
        int top;
        const char* text;
    } labels[] = {
        {"Label1", "GroupBox1", 16, "Welcome to the Tarnwick Downloader XP Live setup program"},
        {"Label7", "GroupBox1", 152, "When you are ready click next."},
        {"Label10", "GroupBox2", 56, "space on the drive or just want another path, type it here."},
        {"Label13", "GroupBox3", 56,
         "When completed the \"Next\" button will show. You need to connect to"},
        {"Label34", "GroupBox3", 88, "now."},
        {"Label26", "GroupBox4", 104, "appear when you can continue."},
        {"Label21", "GroupBox5", 120,
         "(If you dont know these, leave them. Tarnwick Downloader will check"},
        {"Label31", "GroupBox6", 136, "connected."},
    };
    // A sample of the labels, one or two from each page, each expected at x 8 on its page at the
    // given row.
    for (const auto& l : labels) {
        SCOPED_TRACE(l.name);
        auto* label = Form->findChild<QLabel*>(l.name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->parentWidget()->objectName(), l.page);
        EXPECT_EQ(label->pos(), QPoint(8, l.top));
        EXPECT_EQ(label->text().toStdString(), l.text);
    }
    // 34 texts in all, one per line of the six pages.
    int count = 0;
    // The picture holders are labels too, but their names start with Image, so the prefix keeps
    // them out of the count.
    for (auto* label : Form->findChildren<QLabel*>()) {
        if (label->objectName().startsWith("Label")) ++count;
    }
    EXPECT_EQ(count, 34);
}

TEST_F(FormLayout, PicturesAreDecodedAndTheFiguresAlternate) {
    const QImage sky = Form->Image1.pixmap().toImage();
    // The backdrop covers the whole 640 by 480 window.
    EXPECT_EQ(sky.size(), QSize(640, 480));
    const QImage a = Form->Image2.pixmap().toImage();
    const QImage b = Form->Image4.pixmap().toImage();
    EXPECT_EQ(a.size(), QSize(32, 39));
    EXPECT_EQ(b.size(), QSize(32, 39));
    // The two figures must differ; the other picture labels then alternate, with Image3, 5, 7 and
    // 9 repeating Image2 and Image6, 8 and 10 repeating Image4.
    EXPECT_NE(a, b);
    for (const QLabel* image : {&Form->Image3, &Form->Image5, &Form->Image7, &Form->Image9}) {
        EXPECT_EQ(image->pixmap().toImage(), a) << image->objectName().toStdString();
    }
    for (const QLabel* image : {&Form->Image6, &Form->Image8, &Form->Image10}) {
        EXPECT_EQ(image->pixmap().toImage(), b) << image->objectName().toStdString();
    }
}

TEST_F(FormLayout, EveryTextIsWholeInsideItsLabelAndClearOfTheControlsBesideIt) {
    int texts = 0;
    for (QWidget* window :
         {static_cast<QWidget*>(Form.get()), static_cast<QWidget*>(&Form->Form2)}) {
        for (const QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue; // a picture
            ++texts;
            SCOPED_TRACE(label->objectName().toStdString() + " " + label->text().toStdString());
            // Where the glyphs land: from the label's left edge, on the baseline of a line
            // that fills its height.
            const QFontMetrics metrics(label->font());
            const QRect contents = label->contentsRect();
            // boundingRect is measured from a baseline at y 0, with ink above it negative;
            // shifting by the ascent puts that baseline one ascent below the contents' top, so
            // with an ascent of 11 and a top of 0 the baseline lands on row 11.
            const QRect ink = metrics.boundingRect(label->text())
                                  .translated(contents.left(), contents.top() + metrics.ascent());
            EXPECT_TRUE(label->rect().contains(ink))
                << "ink " << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height()
                << " in " << label->width() << "x" << label->height();
            // The full advance and one line's height must fit, so no part of the text can be cut
            // off by the label's size.
            EXPECT_GE(label->width(), metrics.horizontalAdvance(label->text()));
            EXPECT_GE(label->height(), metrics.height());
            // Inside its page or dialog with a margin on either side, and under no picture,
            // edit, button or gauge.
            const QWidget& parent = *label->parentWidget();
            // The parent's rectangle loses 8 pixels on each side: on a 353-wide page, a label must
            // lie between columns 8 and 344.
            EXPECT_TRUE(parent.rect().adjusted(8, 0, -8, 0).contains(label->geometry()));
            for (const QWidget* sibling :
                 parent.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                const auto* text = qobject_cast<const QLabel*>(sibling);
                // Text labels, this label itself included, are skipped; picture labels stay in and
                // must not be covered.
                if (text != nullptr && !text->text().isEmpty()) continue;
                EXPECT_FALSE(label->geometry().intersects(sibling->geometry()))
                    << sibling->objectName().toStdString();
            }
        }
    }
    // The count covers both windows: 34 page texts and the dialog's three.
    EXPECT_EQ(texts, 34 + 3);
    // One font for both windows.
    EXPECT_EQ(Form->Form2.font(), Form->font());
}

} // namespace
