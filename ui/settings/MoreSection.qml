import QtQuick
import Zarnik

// The More section: share the service, its Telegram channel and the about page; with
// windowsPlatform the card starts with the "Show Logs section" switch row.
Item {
    id: section

    required property MainWindow win
    readonly property bool windowsPlatform: win.windowsPlatform
    height: 25 + card.height
    implicitHeight: height

    SettingsSectionHeading {
        objectName: "moreHeading"
        win: section.win
        width: section.width
        title: WindowTexts.t("more")
    }

    SettingsCard {
        id: card
        objectName: "moreCard"
        win: section.win
        y: 25
        width: section.width

        Loader {
            objectName: "logsRowSlot"
            active: section.windowsPlatform
            visible: active
            width: card.width
            sourceComponent: ShowLogsSectionRow { win: section.win; width: card.width }
        }
        Loader {
            objectName: "logsSeparatorSlot"
            active: section.windowsPlatform
            visible: active
            width: card.width
            height: active ? 1 : 0
            sourceComponent: SeparatorLine { width: card.width }
        }
        SettingsLinkRow {
            objectName: "shareRow"
            win: section.win
            width: card.width
            firstInCard: !section.windowsPlatform
            title: WindowTexts.t("share_with_a_friend")
            iconName: "people"
            trailingIcon: "external"
            onClicked: section.win.openUrl(section.win.websiteAddress)
        }
        SeparatorLine { objectName: "separator1"; width: card.width }
        SettingsLinkRow {
            objectName: "telegramRow"
            win: section.win
            width: card.width
            title: WindowTexts.t("telegram_channel")
            iconName: "paper-plane"
            trailingIcon: "external"
            onClicked: section.win.openUrl(section.win.telegramChannelAddress)
        }
        SeparatorLine { objectName: "separator2"; width: card.width }
        SettingsLinkRow {
            objectName: "aboutRow"
            win: section.win
            width: card.width
            lastInCard: true
            title: WindowTexts.t("about_the_app")
            iconName: "info"
            trailingIcon: "chevron-right"
            onClicked: section.win.aboutMode = 1
        }
    }
}
