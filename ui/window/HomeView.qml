import QtQuick
import Zarnik

// The Home page's content: status line, connect button with its orbit, and the location card.
Item {
    id: home
    property var win
    readonly property real orbWidth: Math.min(win.width - 202, 800)
    readonly property real orbHeight: win.homeBlockHeight - 158
    readonly property alias connectButton: connect

    x: win.pageColumnLeft
    y: win.homeBlockTop
    width: win.pageColumnWidth
    height: win.homeBlockHeight

    Item {
        id: orb
        objectName: "orbRect"
        x: (win.homeCardWidth - home.orbWidth) / 2
        y: 0
        width: home.orbWidth
        height: home.orbHeight

        Item {
            objectName: "statusRow"
            x: 15 + (home.orbWidth - win.pageColumnWidth) / 2
            y: 0
            width: win.pageColumnWidth - 30
            height: 46
            opacity: win.connectionStatusText !== "" ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 180 } }
            Text {
                objectName: "statusText"
                anchors.fill: parent
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.WordWrap
                font.pixelSize: 12
                color: win.pair("#FFA38D", "#AF3527")
                text: win.connectionStatusText
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: win.connectionStatusText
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
                win.connectToggled()
            }
        }

        Repeater {
            model: win.orbitItems
            delegate: OrbitAppIcon {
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
            readonly property real notice: win.signedInNoticeProgress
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
        y: win.locationAreaTop - 44 + 3 * (1 - win.homeFadeLevel)
        width: win.homeCardWidth
        height: 36
        opacity: win.homeFadeLevel
        visible: win.homeFadeLevel > 0
        UpdateBanner {
            width: win.homeCardWidth
            height: 36
            compact: true
            isDownloading: win.updateDownloading
            errorText: win.updateErrorText
            newVersion: win.updateNewVersion
            downloadProgress: win.updateProgress
            onUpdateClicked: win.updateClicked()
        }
    }

    Item {
        id: locationRect
        objectName: "locationRect"
        x: 0
        y: win.locationAreaTop
        width: win.homeCardWidth
        height: win.lteAvailable ? 112 : 74

        Rectangle {
            id: card
            objectName: "locationCard"
            width: win.homeCardWidth
            height: win.locationRowHeight
            radius: win.lteAvailable ? 17 : 21
            color: win.pair("#222325", "#FAFAF6")

            FlagIcon {
                objectName: "locationFlag"
                readonly property real size: win.lteAvailable ? 25 : 29
                x: 19
                y: (win.locationRowHeight - size) / 2
                width: size
                height: size
                code: win.selectedLocationCountry
            }
            Text {
                objectName: "locationText"
                x: 58
                width: win.homeCardWidth - 93
                height: win.locationRowHeight
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: win.lteAvailable ? 17 : 19
                font.weight: 650
                color: win.pair("#F4F4EE", "#20221F")
                text: win.lteModeActive ? WindowTexts.t("allowlist") : win.selectedLocationName
                textFormat: Text.PlainText
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            Loader {
                active: !win.lteModeActive
                sourceComponent: Component { LocationChevron { win: home.win } }
            }
            MouseArea {
                objectName: "locationArea"
                anchors.fill: parent
                enabled: !win.lteModeActive && !win.routingBusy
                cursorShape: Qt.PointingHandCursor
                onClicked: win.locationsOpen = true
            }
        }
        Loader {
            objectName: "lteSlot"
            active: win.lteAvailable
            sourceComponent: Component { LteModeCard { win: home.win } }
        }
    }
}
