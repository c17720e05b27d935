// The schedule wizard and its advanced settings in German: every text they show is taken
// from the catalogues, none stays English.

#include "config/ProgramEnv.h"
#include "schedule/AdvSchedDlg.h"
#include "schedule/TaskScheduleDlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The texts a user sees or hears of each widget of AForm, in the order the form made them.
QList<QStringList> ShownTexts(QWidget *AForm)
{
    QList<QStringList> result;
    QList<QWidget *> widgets = AForm->findChildren<QWidget *>();
    // The form itself goes first, so its window title counts as one of its texts.
    widgets.prepend(AForm);
    for (const QWidget *widget : std::as_const(widgets)) {
        // The object name comes first; EnglishLeft uses it as the key and compares only the
        // entries after it.
        QStringList texts{widget->objectName(), widget->windowTitle(), widget->toolTip(),
                          widget->accessibleName()};
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            texts << label->text();
        if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
            texts << button->text();
        if (const auto *group = qobject_cast<const QGroupBox *>(widget))
            texts << group->title();
        if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
            texts << edit->placeholderText();
        if (const auto *combo = qobject_cast<const QComboBox *>(widget))
            for (int i = 0; i < combo->count(); ++i)
                texts << combo->itemText(i);
        result << texts;
    }
    return result;
}

// The controls that show the names of days and months, which come from the locale.
bool LocaleNames(const QString &AName)
{
    // Anchored, so only whole names such as cbWednesday or cbJan match, not names that merely
    // contain them.
    static const QRegularExpression names(QStringLiteral(
        "^(cb(Mon|Tues|Wednes|Thurs|Fri|Satur|Sun)day|cb(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)|"
        "ccWeekdays)$"));
    return names.match(AName).hasMatch();
}

// Texts that German writes as English does.
const QStringList SameInGerman{QStringLiteral("OK"), QStringLiteral("Start:")};

// Builds the form in English, destroys it, then builds it again in German, and pairs widgets by
// position, so both builds must make the same widgets in the same order. A text is reported when
// it is unchanged in German, has at least two letters in a row, and is not on the SameInGerman
// list. A differing widget count gives a one-entry list, which fails the calling test.
template <typename TForm> QStringList EnglishLeft()
{
    InitLanguage(QStringLiteral("en"), QStringLiteral(AK_LOCALE_BUILD_DIR));
    QList<QStringList> english;
    {
        TForm form;
        english = ShownTexts(&form);
    }
    InitLanguage(QStringLiteral("de"), QStringLiteral(AK_LOCALE_BUILD_DIR));
    TForm form;
    const QList<QStringList> german = ShownTexts(&form);
    QStringList left;
    if (german.size() != english.size())
        return {QStringLiteral("the forms differ")};
    // Texts without two letters in a row, such as numbers or punctuation, are not flagged even
    // when unchanged.
    static const QRegularExpression letters(QStringLiteral("[A-Za-z]{2,}"));
    for (qsizetype i = 0; i < english.size(); ++i) {
        const QString name = english[i].value(0);
        if (LocaleNames(name))
            continue;
        for (qsizetype j = 1; j < english[i].size(); ++j) {
            const QString &text = english[i][j];
            if (text == german[i].value(j) && letters.match(text).hasMatch() && !SameInGerman.contains(text))
                left << name + QStringLiteral(": ") + text;
        }
    }
    return left;
}

} // namespace

class TestScheduleGerman final : public QObject
{
    Q_OBJECT

private slots:
    // Switches back to English, so whatever runs after this case sees English texts.
    void cleanupTestCase() { InitLanguage(QStringLiteral("en"), QStringLiteral(AK_LOCALE_BUILD_DIR)); }

    void wizardInGerman()
    {
        const QStringList left = EnglishLeft<TTaskScheduleDialog>();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
    }

    void advancedSettingsInGerman()
    {
        const QStringList left = EnglishLeft<TAdvancedScheduleDialog>();
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n')));
    }
};

QTEST_MAIN(TestScheduleGerman)
#include "tst_schedgerman.moc"
