import QtQuick
import QtQuick.Controls.Basic
import Zarnik

// Page 3: account row, language and appearance, the Windows-only sections, More and the
// version line, in one scrolling column.
Item {
    id: page
    objectName: "SettingsPage"
    // the MainWindow root: the page reads its properties and raises its callbacks
    required property MainWindow win
    readonly property bool windowsPlatform: win.windowsPlatform
    readonly property real visibleWidth: width
    readonly property real visibleHeight: Math.max(height - 20, 0)
    // Language shrinks to nothing; Appearance keeps its 144 px and the 10 px gap.
    readonly property real columnMinimumWidth: 144 + 10 + 24
    readonly property real viewportWidth: Math.max(visibleWidth, columnMinimumWidth)
    readonly property real viewportHeight: Math.max(visibleHeight, column.implicitHeight)
    readonly property real verticalScrollRange: Math.max(viewportHeight - visibleHeight, 0)
    readonly property real memberWidth: viewportWidth - 24

    function pair(dark, light) { return win.pair(dark, light) }

    Flickable {
        id: scroll
        objectName: "settingsScroll"
        width: page.visibleWidth
        height: page.visibleHeight
        contentWidth: page.viewportWidth
        contentHeight: page.viewportHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Accessible.ignored: true

        ScrollBar.vertical: ScrollBar {
            objectName: "verticalBar"
            policy: page.windowsPlatform ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded
        }
        ScrollBar.horizontal: ScrollBar {
            objectName: "horizontalBar"
            policy: ScrollBar.AsNeeded
        }

        Column {
            id: column
            objectName: "settingsColumn"
            width: page.memberWidth
            spacing: 16

            Loader {
                objectName: "accountRowSlot"
                active: !page.windowsPlatform
                visible: active
                width: page.memberWidth
                height: active ? 48 : 0
                sourceComponent: SettingsAccountRow { objectName: "accountRow"; win: page.win; width: page.memberWidth }
            }
            Loader {
                objectName: "updateRowSlot"
                active: page.win.updateAvailable
                visible: active
                width: page.memberWidth
                height: active ? 60 : 0
                sourceComponent: SettingsUpdateRow { objectName: "updateRow"; win: page.win; width: page.memberWidth }
            }
            Item {
                id: langAppearance
                objectName: "languageAppearanceRow"
                width: page.memberWidth
                height: 73

                Item {
                    id: languageSection
                    objectName: "languageSection"
                    width: Math.max(langAppearance.width - 10 - 144, 0)
                    height: 73
                    SettingsSectionHeading {
                        objectName: "languageHeading"
                        win: page.win
                        width: languageSection.width
                        title: WindowTexts.t("language")
                    }
                    LanguageSelector {
                        id: selector
                        objectName: "languageSelector"
                        y: 25
                        width: languageSection.width
                        languages: page.win.languageOptions
                        currentIndex: Math.min(Math.max(page.win.languageIndex, 0), selector.choiceCount - 1)
                        onPicked: function (code) { page.win.languageSelected(code) }
                    }
                }
                Item {
                    id: appearanceSection
                    objectName: "appearanceSection"
                    x: langAppearance.width - 144
                    width: 144
                    height: 73
                    SettingsSectionHeading {
                        objectName: "appearanceHeading"
                        win: page.win
                        width: 144
                        title: WindowTexts.t("appearance")
                    }
                    AppearanceChooser {
                        objectName: "appearanceChooser"
                        y: 25
                        win: page.win
                    }
                }
            }
            Loader {
                objectName: "startupSectionSlot"
                active: page.windowsPlatform
                visible: active
                width: page.memberWidth
                sourceComponent: StartupProtectionSection { objectName: "startupSection"; win: page.win; width: page.memberWidth }
            }
            Loader {
                objectName: "homeScreenSectionSlot"
                active: page.windowsPlatform
                visible: active
                width: page.memberWidth
                sourceComponent: HomeScreenSection { objectName: "homeScreenSection"; win: page.win; width: page.memberWidth }
            }
            MoreSection {
                objectName: "moreSection"
                win: page.win
                width: page.memberWidth
            }
            Text {
                objectName: "versionLine"
                width: page.memberWidth
                text: WindowTexts.t("version_117") + page.win.appVersion
                textFormat: Text.PlainText
                font.pixelSize: 12
                horizontalAlignment: Text.AlignLeft
                color: ThemePalette.muted
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Rectangle {
                objectName: "spacer"
                width: page.memberWidth
                height: 20
                color: "transparent"
            }
        }
    }

    Loader {
        objectName: "overlayScrollBarSlot"
        active: page.windowsPlatform && page.verticalScrollRange > 0
        width: page.visibleWidth
        height: page.visibleHeight
        sourceComponent: OverlayScrollBar { objectName: "overlayScrollBar"; win: page.win; host: scroll }
    }
}
