/*
 * Builds the wizard window from the shared layout tables and connects every button except Button1
 * to Press. Press runs Flow.Click inside RunHandler, then moves the focus. The flow drives the
 * window back through the TWizardFace overrides: it shows pages, enables or hides buttons, reads
 * and writes the edits, moves the gauges and opens the exit dialog. Each change to a page or
 * button recomputes the default button, so Enter and the focus follow whichever page and buttons
 * are usable. The steps in the constructor must run in order: build, prefill, fit, connect,
 * configure, then set the default and the focus.
 */
#include "wizard/qt/TForm1.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QWindow>
#include <iterator>
#include <span>
#include <utility>

#include "wizard/WizardConst.h"
#include "wizard/WizardLayout.h"
#include "wizard/qt/Application.h"

namespace {

using namespace WizardLayout;

QString Q(const char* text) {
    return QString::fromUtf8(text);
}

void Place(QWidget& widget, QWidget& parent, const std::string& name, const TRect& place) {
    widget.setParent(&parent);
    widget.setObjectName(QString::fromStdString(name));
    widget.setGeometry(place.Left, place.Top, place.Width, place.Height);
}

const char* KindName(TKind kind) {
    switch (kind) {
    case TKind::Picture:
        return "Image";
    case TKind::Button:
        return "Button";
    case TKind::Edit:
        return "Edit";
    case TKind::Gauge:
        return "Gauge";
    case TKind::Radio:
        return "RadioButton";
    }
    return "";
}

} // namespace

// Members are initialised in declaration order. The header declares Settings, PXHTTP1, Quarrier1
// and Log before Steps, and Steps before Flow, so each exists before the member built from it.
TForm1::TForm1(TSetupSettings settings, TSetupLog log)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint),
      Settings(std::move(settings)), Log(std::move(log)), Steps(Settings, PXHTTP1, Quarrier1, Log),
      Flow(*this, Steps, Log) {
    setObjectName("Form1");
    setWindowTitle(Q(WizardText::Form1Caption));
    setFixedSize(kForm1.Width, kForm1.Height);
    move(kForm1.Left, kForm1.Top);
    BuildPages();
    Flow.PrefillFolders();
    // The labels exist only after BuildPages has run. The room callback finds a label's index in
    // labels_, which BuildPages filled in kPageTexts order, one label per entry. A label that is
    // not in labels_ gets a room of 0.
    FitLabels(*this, [this](const QLabel& label, int lineHeight) {
        for (size_t i = 0; i < labels_.size(); ++i)
            if (labels_[i].get() == &label) return TextRoom(kPageTexts[i], lineHeight);
        return 0;
    });
    // The exit dialog has the wizard's font.
    Form2.setFont(font());
    // Form2 already fitted its labels in its own constructor with the default font, so they are
    // fitted again now that it has the wizard's font.
    FitLabels(Form2, [](const QLabel&, int) { return kExitTextRoom; });
    ConnectHandlers();
    ConfigureComponents();
    Form2.OnAnswer = [this](bool leave) { Flow.ExitAnswered(leave); };
    // Called last, once every button exists and has its initial enabled state, so the default
    // button and the focus match page 1.
    UpdateDefaultButton();
    FocusPage();
}

void TForm1::ConfigureComponents() {
    ConfigureSetupComponents(PXHTTP1, Quarrier1, Settings);
    PXHTTP1.OnPacketRecvd = [this](VOzararivu* Sender) { progressbar(Sender); };
}

QPushButton& TForm1::ButtonNumber(int number) {
    QPushButton* buttons[] = {&Button1,  &Button2,  &Button3,  &Button4,  &Button5,
                              &Button6,  &Button7,  &Button8,  &Button9,  &Button10,
                              &Button11, &Button12, &Button13, &Button14, &Button15};
    // number must be between 1 and 15; it is used as index number - 1 with no range check.
    return *buttons[number - 1];
}

QLineEdit& TForm1::EditNumber(int number) {
    QLineEdit* edits[] = {&Edit1, &Edit2, &Edit3};
    return *edits[number - 1];
}

void TForm1::BuildPages() {
    QGroupBox* pages[] = {&GroupBox1, &GroupBox2, &GroupBox3, &GroupBox4, &GroupBox5, &GroupBox6};
    QLabel* pictures[] = {&Image1, &Image2, &Image3, &Image4, &Image5,
                          &Image6, &Image7, &Image8, &Image9, &Image10};
    TGauge* gauges[] = {&Gauge1, &Gauge2};
    QRadioButton* radios[] = {&RadioButton1, &RadioButton2};
    // The background lies beneath the pages, the pages beneath their texts and controls.
    const TControl& background = kControls[0];
    Place(Image1, *this, "Image1", background.Place);
    Image1.setPixmap(QPixmap(QStringLiteral(":/pictures/") + Q(background.Text)));
    for (int i = 0; i < kPageCount; ++i) {
        QGroupBox& page = *pages[i];
        // All six pages share the single rectangle kPage. Only the first one starts visible, which
        // is the page VisiblePage then reports.
        Place(page, *this, "GroupBox" + std::to_string(i + 1), kPage);
        page.setTitle(Q(kPageCaptions[i]));
        // Pages are opaque panels over the background picture.
        page.setAutoFillBackground(true);
        page.setVisible(i == 0);
    }
    for (const TPageText& line : kPageTexts) {
        auto label = std::make_unique<QLabel>(Q(line.Text), pages[line.Page - 1]);
        label->setObjectName(QStringLiteral("Label%1").arg(line.Number));
        label->move(kTextLeft, line.Top);
        label->adjustSize();
        labels_.push_back(std::move(label));
    }
    for (const TControl& c : std::span(kControls).subspan(1)) {
        // A control whose Page is 0 sits on the window itself rather than on a page.
        QWidget& parent = c.Page == 0 ? static_cast<QWidget&>(*this) : *pages[c.Page - 1];
        // For example, Kind Button with Number 7 gives "Button7", the same name the header uses
        // for the member.
        const std::string name = KindName(c.Kind) + std::to_string(c.Number);
        switch (c.Kind) {
        case TKind::Picture:
            Place(*pictures[c.Number - 1], parent, name, c.Place);
            pictures[c.Number - 1]->setPixmap(QPixmap(QStringLiteral(":/pictures/") + Q(c.Text)));
            break;
        case TKind::Button:
            Place(ButtonNumber(c.Number), parent, name, c.Place);
            ButtonNumber(c.Number).setText(Q(c.Text));
            break;
        case TKind::Edit:
            Place(EditNumber(c.Number), parent, name, c.Place);
            break;
        case TKind::Gauge:
            Place(*gauges[c.Number - 1], parent, name, c.Place);
            break;
        case TKind::Radio:
            Place(*radios[c.Number - 1], parent, name, c.Place);
            radios[c.Number - 1]->setText(Q(c.Text));
            break;
        }
    }
    // Broadband therefore starts out true.
    RadioButton1.setChecked(true);
    for (int number : kInitiallyDisabledButtons)
        ButtonNumber(number).setEnabled(false);
}

void TForm1::ConnectHandlers() {
    for (int number = 1; number <= 15; ++number) {
        if (number == 1) continue; // never enabled
        QPushButton* sender = &ButtonNumber(number);
        // The BnClick members are not connected; clicks go through Press instead.
        connect(sender, &QPushButton::clicked, this, [this, number] { Press(number); });
    }
}

void TForm1::Press(int button) {
    // An exception that leaves Flow.Click is reported in a message box, and the focus still moves
    // afterwards.
    RunHandler([&] { Flow.Click(button); });
    // The exit question keeps the focus until it is answered.
    if (button != kExitButton) FocusPage();
}

int TForm1::VisiblePage() const {
    const QGroupBox* pages[] = {&GroupBox1, &GroupBox2, &GroupBox3,
                                &GroupBox4, &GroupBox5, &GroupBox6};
    for (int page = 1; page <= kPageCount; ++page)
        if (!pages[page - 1]->isHidden()) return page;
    return 1;
}

QPushButton* TForm1::DefaultButton() {
    // PageAction only considers buttons that are both enabled and not hidden. A result of 0 means
    // the page offers no action.
    const int action = PageAction(VisiblePage(), [this](int number) {
        const QPushButton& button = ButtonNumber(number);
        return button.isEnabled() && !button.isHidden();
    });
    return action == 0 ? nullptr : &ButtonNumber(action);
}

void TForm1::UpdateDefaultButton() {
    const QPushButton* chosen = DefaultButton();
    for (int number = 1; number <= 15; ++number)
        ButtonNumber(number).setDefault(&ButtonNumber(number) == chosen);
}

QWidget& TForm1::PageFocus() {
    const TPageKeys& keys = kPageKeys[VisiblePage() - 1];
    if (keys.Field != 0 && keys.FieldKind == TKind::Edit) return EditNumber(keys.Field);
    if (keys.Field != 0 && keys.FieldKind == TKind::Radio)
        return RadioButton2.isChecked() ? RadioButton2 : RadioButton1;
    if (QPushButton* action = DefaultButton()) return *action;
    return Button15;
}

void TForm1::FocusPage() {
    QWidget& target = PageFocus();
    // While the exit question shows, the focus waits for its "No".
    if (!isEnabled()) {
        focusBeforeExit_ = &target;
        return;
    }
    target.setFocus(Qt::OtherFocusReason);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A focused button that is not the default passes Enter on to the window.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        // For example, if the focus is in Edit1, the cast gives null and Enter goes to the page's
        // default button. If that is null too, Enter does nothing.
        QPushButton* pressed = focused != nullptr && focused->isEnabled() && focused->isVisible()
                                   ? focused
                                   : DefaultButton();
        if (pressed != nullptr) pressed->click();
        event->accept();
        return;
    }
    case Qt::Key_Escape:
        // The key is accepted even when Button15 is disabled, so Escape does nothing while
        // Button15 is disabled.
        if (Button15.isEnabled()) Button15.click();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (Flow.Finished()) {
        event->accept();
        return;
    }
    // The process goes on only once the user has answered the exit question.
    event->ignore();
    // A second close request while the question shows brings the dialog forward instead of asking
    // again.
    if (Form2.isVisible()) {
        Form2.raise();
        Form2.activateWindow();
        return;
    }
    // Goes through the same path as clicking "Exit Setup".
    Press(kExitButton);
}

// The face the flow works on.
void TForm1::SetPageVisible(int page, bool visible) {
    QGroupBox* pages[] = {&GroupBox1, &GroupBox2, &GroupBox3, &GroupBox4, &GroupBox5, &GroupBox6};
    pages[page - 1]->setVisible(visible);
    // The page change can change which button is usable, so the default button is recomputed
    // before any focus moves.
    UpdateDefaultButton();
    // Hiding the page with the focus hands it to "Exit Setup"; the new page takes it back.
    if (visible) FocusPage();
}

void TForm1::SetButtonEnabled(int button, bool enabled) {
    ButtonNumber(button).setEnabled(enabled);
    UpdateDefaultButton();
}

void TForm1::HideButton(int button) {
    ButtonNumber(button).hide();
    UpdateDefaultButton();
}

std::string TForm1::EditText(int edit) const {
    const QLineEdit* edits[] = {&Edit1, &Edit2, &Edit3};
    // edit is 1..3 and is not range-checked.
    return edits[edit - 1]->text().toStdString();
}

void TForm1::SetEditText(int edit, const std::string& text) {
    EditNumber(edit).setText(QString::fromStdString(text));
}

bool TForm1::EditModified(int edit) const {
    const QLineEdit* edits[] = {&Edit1, &Edit2, &Edit3};
    // QLineEdit resets this flag in setText, so text written by SetEditText counts as unmodified
    // until the user types.
    return edits[edit - 1]->isModified();
}

bool TForm1::Broadband() const {
    return RadioButton1.isChecked();
}

void TForm1::SetGaugeProgress(int value) {
    Gauge1.SetProgress(value);
    Gauge2.SetProgress(value);
}

void TForm1::SetGaugeMax(int value) {
    Gauge1.SetMaxValue(value);
    Gauge2.SetMaxValue(value);
}

bool TForm1::AskTryAgain(const std::string& text, bool exitByDefault) {
    // The :: selects the free function in Application.h rather than this override.
    return ::AskTryAgain(text, exitByDefault);
}

void TForm1::ShowExitDialog() {
    // A QPointer becomes null if its widget is destroyed, which HideExitDialog checks for.
    focusBeforeExit_ = focusWidget();
    // Keep the dialog above the wizard, which it replaces as the window taking input.
    Form2.winId();
    if (Form2.windowHandle() != nullptr) Form2.windowHandle()->setTransientParent(windowHandle());
    Form2.show();
    Form2.activateWindow();
    // From here on, FocusPage only records its target.
    setEnabled(false);
}

void TForm1::HideExitDialog() {
    // The wizard is re-enabled before the focus is restored, because a disabled widget cannot take
    // the focus.
    setEnabled(true);
    Form2.hide();
    activateWindow();
    // The saved widget is used only if it is still enabled and shown; otherwise the page picks its
    // own focus.
    if (focusBeforeExit_ != nullptr && focusBeforeExit_->isEnabled() &&
        focusBeforeExit_->isVisibleTo(this))
        focusBeforeExit_->setFocus(Qt::OtherFocusReason);
    else
        FocusPage();
}

void TForm1::ShowWarning(const std::string& text, int edit) {
    // This call returns once the user has pressed OK.
    AskMessageBox(QMessageBox::Warning, text, QMessageBox::Ok);
    // The folder's text selected, to be typed over.
    EditNumber(edit).setFocus(Qt::OtherFocusReason);
    EditNumber(edit).selectAll();
}

// The handlers by their names: each hands its button to the flow.
void TForm1::Button2Click(QObject*) {
    // Unlike Press, these handlers do not catch exceptions and do not move the focus.
    Flow.Click(2);
}
void TForm1::Button4Click(QObject*) {
    Flow.Click(4);
}
void TForm1::Button3Click(QObject*) {
    Flow.Click(3);
}
void TForm1::Button6Click(QObject*) {
    Flow.Click(6);
}
void TForm1::Button5Click(QObject*) {
    Flow.Click(5);
}
void TForm1::Button9Click(QObject*) {
    Flow.Click(9);
}
void TForm1::Button8Click(QObject*) {
    Flow.Click(8);
}
void TForm1::Button12Click(QObject*) {
    Flow.Click(12);
}
void TForm1::Button11Click(QObject*) {
    Flow.Click(11);
}
void TForm1::Button14Click(QObject*) {
    Flow.Click(14);
}
void TForm1::Button15Click(QObject*) {
    Flow.Click(15);
}
void TForm1::Button7Click(QObject*) {
    Flow.Click(7);
}
void TForm1::Button10Click(QObject*) {
    Flow.Click(10);
}
void TForm1::Button13Click(QObject*) {
    Flow.Click(13);
}

void TForm1::progressbar(VOzararivu*) {
    // Passes the running and total byte counts to the flow, which sets the gauges.
    Flow.Progress(PXHTTP1.BytesRecvd, PXHTTP1.BytesTotal);
}
