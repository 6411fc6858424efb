import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zarnik

// Which program and version runs: the picture, the wordmark, the version line and either the
// toolkit badge or (windowsPlatform) the credits row and the licences entry, in one scrolling
// column.
Item {
    id: page
    objectName: "AboutPage"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    readonly property bool wp: win.windowsPlatform
    readonly property real scrollAreaWidth: Math.min(win.width - 28, 580) - 44
    readonly property real scrollAreaHeight: host ? host.panelHeight - host.contentTop - 22 : -22
    readonly property real visibleWidth: scrollAreaWidth
    readonly property real visibleHeight: scrollAreaHeight
    readonly property real contentWidth: Math.max(visibleWidth, column.Layout.minimumWidth)
    readonly property real contentHeight: Math.max(visibleHeight, column.implicitHeight)
    readonly property real maxScroll: Math.max(contentHeight - visibleHeight, 0)
    property real scrollOffset: 0
    onScrollOffsetChanged: if (flick.contentY !== -scrollOffset) flick.contentY = -scrollOffset

    x: 22
    y: host ? host.contentTop : 76
    width: scrollAreaWidth
    height: scrollAreaHeight

    ScrollView {
        id: view
        objectName: "aboutScrollView"
        width: page.visibleWidth
        height: page.visibleHeight
        contentWidth: page.contentWidth
        contentHeight: page.contentHeight
        ScrollBar.horizontal.policy: page.contentWidth > page.visibleWidth ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        ScrollBar.vertical.policy: page.wp ? ScrollBar.AlwaysOff
                                           : page.maxScroll > 0 ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

        Flickable {
            id: flick
            objectName: "aboutFlick"
            contentWidth: page.contentWidth
            contentHeight: page.contentHeight
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            onContentYChanged: if (page.scrollOffset !== -contentY) page.scrollOffset = -contentY

            ColumnLayout {
                id: column
                objectName: "aboutColumn"
                x: 12
                width: page.contentWidth - 24
                spacing: 22
                // The picture cell asks for 104; the other cells report their own minimum.
                Layout.minimumWidth: Math.max(104, credits.active ? 396 : 0, badge.active ? 128 : 0,
                                              licences.item ? (licences.item as Item).implicitWidth : 0) + 24

                Item {
                    objectName: "pictureCell"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 104
                    Layout.minimumWidth: 104
                    Image {
                        objectName: "appPicture"
                        x: Math.max((page.contentWidth - 24 - 104) / 2, 0)
                        width: 104
                        height: 104
                        source: "qrc:/qt/qml/Zarnik/assets/window/zarnik-vpn.png"
                        sourceSize.width: 256
                        sourceSize.height: 256
                        smooth: true
                        mipmap: true
                        Accessible.role: Accessible.Graphic
                        Accessible.name: ""
                    }
                }
                BrandWordmark {
                    objectName: "aboutWordmark"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 42
                    centered: true
                    compact: false
                }
                Text {
                    objectName: "versionLine"
                    Layout.fillWidth: true
                    text: WindowTexts.t("version_117") + page.win.appVersion
                    textFormat: Text.PlainText
                    color: ThemePalette.muted
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                // Sections are built while their condition holds; a hidden cell takes no spacing.
                Loader {
                    id: credits
                    objectName: "creditsSlot"
                    active: page.wp
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 100
                    Layout.minimumWidth: 396
                    sourceComponent: Component { AboutCreditsRow {} }
                }
                Loader {
                    id: badge
                    objectName: "badgeSlot"
                    active: !page.wp
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 100
                    Layout.minimumWidth: 128
                    sourceComponent: Component { AboutToolkitBadge {} }
                }
                Loader {
                    id: licences
                    objectName: "licensesEntrySlot"
                    active: page.wp
                    visible: active
                    Layout.fillWidth: true
                    Layout.preferredHeight: 22
                    Layout.minimumWidth: item ? (item as Item).implicitWidth : 0
                    sourceComponent: Component { AboutLicensesEntry { win: page.win } }
                }
                Rectangle {
                    objectName: "aboutSpacer"
                    color: "transparent"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 12
                }
            }
        }
    }

    Loader {
        objectName: "aboutScrollThumbSlot"
        active: page.wp && page.maxScroll > 0
        x: Math.min(page.win.width - 28, 580) - 60
        y: 4
        sourceComponent: Component {
            AboutScrollThumb {
                scrollPage: page
                trackLength: Math.max(0, page.scrollAreaHeight - 8 - (page.contentWidth > page.visibleWidth ? 14 : 0))
            }
        }
    }
}
