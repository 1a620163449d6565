#include <QLineEdit>
#include <QMap>
#include <QRadioButton>
#include <QTest>

#include "WizardFixture.h"

namespace {

class PageFlow : public WizardFixture {
protected:
    PageFlow() { Form->show(); }

    static void Click(QAbstractButton& button) { QTest::mouseClick(&button, Qt::LeftButton); }

    // The one page that shows, 1 to 6; 0 when none or several do.
    int Page() const {
        const QGroupBox* pages[] = {&Form->GroupBox1, &Form->GroupBox2, &Form->GroupBox3,
                                    &Form->GroupBox4, &Form->GroupBox5, &Form->GroupBox6};
        int shown = 0;
        for (int i = 0; i < 6; ++i) {
            if (pages[i]->isVisible()) shown = shown == 0 ? i + 1 : -1;
        }
        return shown < 0 ? 0 : shown;
    }

    // Everything a control can hold, for every control of the window.
    QMap<QString, QString> State() const {
        QMap<QString, QString> state;
        state["Form1"] = QString("enabled=%1").arg(Form->isEnabled());
        for (const QWidget* w : Form->findChildren<QWidget*>()) {
            if (w->objectName().isEmpty()) continue;
            QString s = QString("visible=%1 enabled=%2").arg(w->isVisible()).arg(w->isEnabled());
            if (auto* e = qobject_cast<const QLineEdit*>(w)) s += " text=" + e->text();
            if (auto* r = qobject_cast<const QRadioButton*>(w))
                s += QString(" checked=%1").arg(r->isChecked());
            if (auto* g = qobject_cast<const TGauge*>(w)) {
                s += QString(" gauge=%1/%2").arg(g->Progress()).arg(g->MaxValue());
            }
            state[w->objectName()] = s;
        }
        return state;
    }
};

TEST_F(PageFlow, BackOnTheFirstPageIsDisabledAndDoesNothing) {
    EXPECT_EQ(Page(), 1);
    EXPECT_FALSE(Form->Button1.isEnabled());
    Click(Form->Button1);
    EXPECT_EQ(Page(), 1);
    EXPECT_FALSE(Form->Button1.isEnabled());
}

TEST_F(PageFlow, NextAndBackMoveBetweenNeighboursThroughTheThreeGates) {
    Click(Form->Button2);
    EXPECT_EQ(Page(), 2);
    Click(Form->Button4);
    EXPECT_EQ(Page(), 1);
    Click(Form->Button2);
    Click(Form->Button3);
    EXPECT_EQ(Page(), 3);
    Click(Form->Button6);
    EXPECT_EQ(Page(), 2);
    Click(Form->Button3);

    // Gate 1: page 4 only once the unpack step has enabled "Next ->".
    Click(Form->Button5);
    EXPECT_EQ(Page(), 3);
    Form->Button5.setEnabled(true);
    Click(Form->Button5);
    EXPECT_EQ(Page(), 4);
    Click(Form->Button9);
    EXPECT_EQ(Page(), 3);
    Click(Form->Button5);

    // Gate 2: page 5 only once the engine download has enabled "Next ->". The gauge lies
    // beneath the download button and shows in its place once the button is hidden.
    const QPoint middle = Form->Button10.geometry().center();
    EXPECT_EQ(Form->GroupBox4.childAt(middle), &Form->Button10);
    Click(Form->Button8);
    EXPECT_EQ(Page(), 4);
    Form->Button10.hide();
    EXPECT_EQ(Form->GroupBox4.childAt(middle), &Form->Gauge1);
    Form->Button8.setEnabled(true);
    Click(Form->Button8);
    EXPECT_EQ(Page(), 5);
    Click(Form->Button12);
    EXPECT_EQ(Page(), 4);
    Click(Form->Button8);
    Click(Form->Button11);
    EXPECT_EQ(Page(), 6);
    Click(Form->Button14);
    EXPECT_EQ(Page(), 5);
    Click(Form->Button11);
    EXPECT_EQ(Page(), 6);
    // Gate 3, the finish step, is covered with its outputs.
}

TEST_F(PageFlow, PageMovesKeepTypedTextsAndTheRadioChoice) {
    Click(Form->Button2);
    Form->Edit1.setText("/opt/typed folder");
    Click(Form->Button3);
    Click(Form->Button6);
    EXPECT_EQ(Form->Edit1.text(), "/opt/typed folder");

    Form->Button5.setEnabled(true);
    Form->Button8.setEnabled(true);
    Click(Form->Button3);
    Click(Form->Button5);
    Click(Form->Button8);
    Form->Edit2.setText("");
    Form->Edit3.setText("game");
    Click(Form->Button11);
    Click(Form->RadioButton2);
    EXPECT_TRUE(Form->RadioButton2.isChecked());
    EXPECT_FALSE(Form->RadioButton1.isChecked());
    const QMap<QString, QString> before = State();
    Click(Form->Button14);
    Click(Form->Button11);
    EXPECT_EQ(State(), before);
    // Clicking the checked choice again never leaves both unchecked.
    Click(Form->RadioButton2);
    EXPECT_TRUE(Form->RadioButton2.isChecked());
}

TEST_F(PageFlow, ExitSetupThenNoRestoresExactlyTheEarlierState) {
    Click(Form->Button2);
    Form->Edit1.setText("/somewhere");
    Click(Form->Button3);
    Form->Button7.setEnabled(false);
    Form->Gauge2.SetProgress(42);
    const QMap<QString, QString> before = State();

    Click(Form->Button15);
    EXPECT_TRUE(Form->Form2.isVisible());
    EXPECT_FALSE(Form->isEnabled());
    EXPECT_FALSE(Form->Form2.isModal());
    // Only the dialog takes input now.
    Click(Form->Button6);
    EXPECT_EQ(Page(), 3);
    EXPECT_FALSE(Form->Form2.close());
    EXPECT_TRUE(Form->Form2.isVisible());

    Click(Form->Form2.Button2);
    EXPECT_FALSE(Form->Form2.isVisible());
    EXPECT_EQ(State(), before);
    EXPECT_FALSE(ExitCode.has_value());
}

TEST_F(PageFlow, ExitSetupThenYesEndsTheProcessWithStatusZero) {
    Click(Form->Button2);
    Click(Form->Button15);
    Click(Form->Form2.Button1);
    EXPECT_EQ(ExitCode, 0);
}

} // namespace
