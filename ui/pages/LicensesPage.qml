import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zarnik

// The two licence groups; a card asks the core to open its group's licence file, and a failed
// open shows one red line below the cards.
Item {
    id: page
    objectName: "LicensesPage"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    readonly property bool wp: win.windowsPlatform
    // Rebuilt on a language switch, since the titles are read from the text table.
    readonly property var licenseGroups: {
        WindowTexts.languageIndex
        return [
            { title: WindowTexts.t("application_licenses"), detail: WindowTexts.t("application_licenses_detail"), network: false },
            { title: WindowTexts.t("network_licenses"), detail: WindowTexts.t("network_licenses_detail"), network: true }
        ]
    }
    readonly property real scrollAreaWidth: Math.min(win.width - 28, 580) - 44
    readonly property real scrollAreaHeight: host ? host.panelHeight - host.contentTop - 22 : -22
    readonly property real visibleWidth: scrollAreaWidth
    readonly property real visibleHeight: scrollAreaHeight
    readonly property real contentWidth: Math.max(visibleWidth, 24)
    readonly property real contentHeight: Math.max(visibleHeight, column.implicitHeight)
    readonly property real maxScroll: Math.max(contentHeight - visibleHeight, 0)
    property real scrollOffset: 0
    onScrollOffsetChanged: if (flick.contentY !== -scrollOffset) flick.contentY = -scrollOffset

    x: 22
    y: host ? host.contentTop : 76
    width: scrollAreaWidth
    height: scrollAreaHeight

    ScrollView {
        objectName: "licensesScrollView"
        width: page.visibleWidth
        height: page.visibleHeight
        contentWidth: page.contentWidth
        contentHeight: page.contentHeight
        ScrollBar.horizontal.policy: ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: page.wp ? ScrollBar.AlwaysOff
                                           : page.maxScroll > 0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        Flickable {
            id: flick
            contentWidth: page.contentWidth
            contentHeight: page.contentHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            onContentYChanged: if (page.scrollOffset !== -contentY) page.scrollOffset = -contentY

            ColumnLayout {
                id: column
                objectName: "licensesColumn"
                x: 12
                width: page.contentWidth - 24
                spacing: 10

                Repeater {
                    model: page.licenseGroups
                    delegate: LicenseGroupCard {
                        required property var modelData
                        required property int index
                        win: page.win
                        title: modelData.title
                        detail: modelData.detail
                        network: modelData.network
                        Layout.fillWidth: true
                    }
                }
                Loader {
                    objectName: "licenseUnavailableSlot"
                    active: page.win.licenseFileUnavailable
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: item ? (item as Item).implicitHeight : 0
                    sourceComponent: Component {
                        Text {
                            objectName: "LicenseUnavailableText"
                            text: WindowTexts.t("license_file_unavailable")
                            textFormat: Text.PlainText
                            font.pixelSize: 13
                            color: ThemePalette.danger
                            wrapMode: Text.WordWrap
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
            }
        }
    }

    Loader {
        objectName: "licensesScrollThumbSlot"
        active: page.wp && page.maxScroll > 0
        x: page.scrollAreaWidth - 16
        y: 4
        sourceComponent: Component {
            AboutScrollThumb {
                objectName: "LicensesScrollThumb"
                scrollPage: page
                trackLength: Math.max(page.scrollAreaHeight - 8, 0)
            }
        }
    }
}
