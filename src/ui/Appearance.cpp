/*
 * Sets the application's look from a choice between a light and a dark appearance.
 * ChooseAppearance picks the look: a "dark" option wins, else a configuration key decides whether
 * the desktop is asked through DesktopPrefersDark. ApplyAppearance then installs Fusion with
 * either DarkPalette or the style's standard palette.
 */
#include "ui/Appearance.h"

#include "config/UnicodeIniFile.h"

#include <QApplication>
#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFileInfo>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

QPalette DarkPalette()
{
    const QColor window(53, 53, 53);
    const QColor base(35, 35, 35);
    const QColor text(230, 230, 230);
    const QColor disabledText(128, 128, 128);
    const QColor highlight(42, 130, 218);

    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(255, 80, 80));
    palette.setColor(QPalette::Link, QColor(90, 170, 255));
    palette.setColor(QPalette::LinkVisited, QColor(170, 140, 255));
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Fusion draws its bevels and frames from these.
    palette.setColor(QPalette::Light, QColor(80, 80, 80));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 66));
    palette.setColor(QPalette::Mid, QColor(40, 40, 40));
    palette.setColor(QPalette::Dark, QColor(30, 30, 30));
    palette.setColor(QPalette::Shadow, QColor(20, 20, 20));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return palette;
}

void ApplyAppearance(TAppearance AAppearance)
{
    // When the factory has no Fusion style, the current style stays and its own standard palette
    // is the light one.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(AAppearance == apDark ? DarkPalette()
                                                   : QApplication::style()->standardPalette());
}

bool DesktopPrefersDark()
{
    // Without a session bus libdbus would try to launch one; there is no portal then.
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A bus counts as present when its address is set, or when the per-user runtime folder holds a
    // "bus" socket.
    const bool haveBus = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                         (!runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus")));
    if (haveBus) {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                           QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.freedesktop.portal.Settings"),
                                                           QStringLiteral("Read"));
        call << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
        // A portal that is slow to start must not hold up the window for long.
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            // Read wraps the value in a variant, and older portals wrap it twice.
            QVariant value = reply.arguments().constFirst();
            while (value.canConvert<QDBusVariant>())
                value = value.value<QDBusVariant>().variant();
            bool ok = false;
            const uint scheme = value.toUInt(&ok);
            // Scheme 0 means no preference and falls through to GTK_THEME; 1 gives dark, and any
            // other value, such as 2, gives light.
            if (ok && scheme != 0)
                return scheme == 1;
        }
    }
    // For example, GTK_THEME "Adwaita:Dark" matches, since the case of ":dark" is ignored.
    return qEnvironmentVariable("GTK_THEME").endsWith(QLatin1String(":dark"), Qt::CaseInsensitive);
}

TAppearance ChooseAppearance(bool ADarkOption, const QString &ABackupCfgName)
{
    if (ADarkOption)
        return apDark;
    // The desktop is asked only when the key is true; a missing key or file counts as false.
    if (ReadBoolFromIniFile(ABackupCfgName, QStringLiteral("Config"), QStringLiteral("DarkMode"), false))
        return DesktopPrefersDark() ? apDark : apLight;
    return apLight;
}
