import QtQuick
import Zarnik

// "Startup and protection" (only with windowsPlatform): launch at sign-in and the kill switch.
Item {
    id: section

    required property MainWindow win
    height: 25 + card.height
    implicitHeight: height

    SettingsSectionHeading {
        objectName: "startupHeading"
        win: section.win
        width: section.width
        title: WindowTexts.t("startup_and_protection")
    }

    SettingsCard {
        id: card
        objectName: "startupCard"
        win: section.win
        y: 25
        width: section.width

        SettingsRow {
            objectName: "launchAtSignInRow"
            width: card.width
            title: WindowTexts.t("launch_at_windows_sign_in")
            icon: "power"
            checked: section.win.launchAtSignInEnabled
            enabled: !section.win.launchAtSignInLocked
            onToggled: section.win.launchAtSignInToggled()
        }
        SeparatorLine { objectName: "startupSeparator"; width: card.width }
        SettingsRow {
            objectName: "killSwitchRow"
            width: card.width
            title: WindowTexts.t("block_internet_without_vpn")
            icon: "shield-check"
            description: section.win.killSwitchWarningShown ? WindowTexts.t("kill_switch_inactive") : ""
            checked: section.win.killSwitchEnabled
            enabled: !section.win.killSwitchLocked
            onToggled: section.win.killSwitchToggled()
        }
    }
}
