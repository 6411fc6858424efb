import QtQuick
import Zarnik

// "Home screen" (only with windowsPlatform): the orbiting icons and, while the subscription
// allows it, the Russian LTE card switch.
Item {
    id: section

    required property MainWindow win
    property string headingText: WindowTexts.t("home_screen")
    readonly property bool lteRows: win.lteAvailableSettings
    height: 25 + card.height
    implicitHeight: height

    SettingsSectionHeading {
        objectName: "homeScreenHeading"
        win: section.win
        width: section.width
        title: section.headingText
    }

    SettingsCard {
        id: card
        objectName: "homeScreenCard"
        win: section.win
        y: 25
        width: section.width

        SettingsRow {
            objectName: "orbitRow"
            width: card.width
            title: WindowTexts.t("orbit_app_icons")
            icon: "orbit"
            checked: section.win.stateLoaded
            onToggled: section.win.ignoredActionA()
        }
        Loader {
            objectName: "lteSeparatorSlot"
            active: section.lteRows
            visible: active
            width: card.width
            height: active ? 1 : 0
            sourceComponent: SeparatorLine { width: card.width }
        }
        Loader {
            objectName: "lteRowSlot"
            active: section.lteRows
            visible: active
            width: card.width
            sourceComponent: SettingsRow {
                objectName: "showLteCardRow"
                width: card.width
                title: WindowTexts.t("show_lte_card")
                icon: "signal"
                checked: section.win.lteAvailable
                enabled: section.win.lteCardSwitchEnabled
                onToggled: section.win.showLteCardToggled()
            }
        }
    }
}
