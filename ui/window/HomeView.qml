import QtQuick
import Zarnik

// The Home page's content: status line, connect button with its orbit, and the location card.
Item {
    id: home
    required property MainWindow win
    readonly property real orbWidth: Math.min(home.win.width - 202, 800)
    readonly property real orbHeight: home.win.homeBlockHeight - 158
    readonly property alias connectButton: connect

    x: home.win.pageColumnLeft
    y: home.win.homeBlockTop
    width: home.win.pageColumnWidth
    height: home.win.homeBlockHeight

    Item {
        id: orb
        objectName: "orbRect"
        x: (home.win.homeCardWidth - home.orbWidth) / 2
        y: 0
        width: home.orbWidth
        height: home.orbHeight

        Item {
            objectName: "statusRow"
            x: 15 + (home.orbWidth - home.win.pageColumnWidth) / 2
            y: 0
            width: home.win.pageColumnWidth - 30
            height: 46
            opacity: home.win.connectionStatusText !== "" ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
            Text {
                objectName: "statusText"
                anchors.fill: parent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: ThemePalette.danger
                text: home.win.connectionStatusText
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: home.win.connectionStatusText
            }
        }

        MouseArea {
            id: orbArea
            objectName: "orbTouchArea"
            x: (home.orbWidth - 270) / 2
            y: (home.orbHeight - 46 - 270) / 2 + 46
            width: 270
            height: 270
            cursorShape: Qt.PointingHandCursor
            onClicked: function (mouse) {
                var dx = mouse.x / 270 - 0.5
                var dy = mouse.y / 270 - 0.5
                if (dx * dx + dy * dy > 0.25)
                    return
                connect.takeFocus()
                home.win.connectToggled()
            }
        }

        Repeater {
            model: home.win.orbitItems
            delegate: OrbitAppIcon {
                required property var model
                win: home.win
                row: model.modelData !== undefined ? model.modelData : model
            }
        }

        Item {
            objectName: "connectGroup"
            x: orbArea.x
            y: orbArea.y
            width: 270
            height: 270
            readonly property real notice: home.win.signedInNoticeProgress
            opacity: Math.max(0, Math.min(1, (Math.max(0, Math.min(1, (notice - 500) / 300)) - 0.55) / 0.45))
            ConnectButton {
                id: connect
                win: home.win
            }
        }
    }

    Item {
        objectName: "updateBannerRow"
        x: 0
        y: home.win.locationAreaTop - 44 + 3 * (1 - home.win.homeFadeLevel)
        width: home.win.homeCardWidth
        height: 36
        opacity: home.win.homeFadeLevel
        visible: home.win.homeFadeLevel > 0
        UpdateBanner {
            width: home.win.homeCardWidth
            height: 36
            compact: true
            isDownloading: home.win.updateDownloading
            errorText: home.win.updateErrorText
            newVersion: home.win.updateNewVersion
            downloadProgress: home.win.updateProgress
            onUpdateClicked: home.win.updateClicked()
        }
    }

    Item {
        id: locationRect
        objectName: "locationRect"
        x: 0
        y: home.win.locationAreaTop
        width: home.win.homeCardWidth
        height: home.win.lteAvailable ? 112 : 74

        Rectangle {
            id: card
            objectName: "locationCard"
            width: home.win.homeCardWidth
            height: home.win.locationRowHeight
            radius: home.win.lteAvailable ? 17 : 21
            color: ThemePalette.surface

            FlagIcon {
                objectName: "locationFlag"
                readonly property real size: home.win.lteAvailable ? 25 : 29
                x: 19
                y: (home.win.locationRowHeight - size) / 2
                width: size
                height: size
                code: home.win.selectedLocationCountry
            }
            Text {
                objectName: "locationText"
                x: 58
                width: home.win.homeCardWidth - 93
                height: home.win.locationRowHeight
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: home.win.lteAvailable ? 17 : 19
                font.weight: 650
                color: ThemePalette.text
                text: home.win.lteModeActive ? WindowTexts.t("allowlist") : home.win.selectedLocationName
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                active: !home.win.lteModeActive
                sourceComponent: Component { LocationChevron { win: home.win } }
            }
            MouseArea {
                objectName: "locationArea"
                anchors.fill: parent
                enabled: !home.win.lteModeActive && !home.win.routingBusy
                cursorShape: Qt.PointingHandCursor
                onClicked: home.win.locationsOpen = true
            }
        }
        Loader {
            objectName: "lteSlot"
            active: home.win.lteAvailable
            sourceComponent: Component { LteModeCard { win: home.win } }
        }
    }
}
