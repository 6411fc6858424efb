import QtQuick
import Zarnik

// The locations page: search field, the "Check ping" and "Refresh servers" actions and the
// scrolled list of locations. Everything shown comes from the window; everything done goes
// back through its properties and callbacks.
Item {
    id: page

    required property MainWindow win
    property var host

    readonly property real contentWidth: Math.min(win.width - 28, 580) - 44
    readonly property real listWidth: Math.max(contentWidth, 50)
    readonly property bool windowsPlatform: win.windowsPlatform
    readonly property real overflow: Math.max(flick.contentHeight - flick.height, 0)

    x: 22
    y: host ? host.contentTop : 76
    width: contentWidth
    height: host ? host.panelHeight - host.contentTop - 22 : -22
    implicitWidth: 50
    implicitHeight: 306

    TextField {
        id: search
        objectName: "search"
        width: page.contentWidth
        height: 50
        placeholder: WindowTexts.t("search_countries")
        borderWidth: page.windowsPlatform ? 0 : 1
        onTextChanged: if (page.win.locationSearchText !== text) page.win.locationSearchText = text
    }
    Binding {
        target: search
        property: "text"
        value: page.win.locationSearchText
        when: page.win !== null && page.win !== undefined
    }

    Item {
        objectName: "toolbar"
        y: 64
        width: page.contentWidth
        height: 48
        readonly property real cellWidth: (width - 12) / 2

        LocationsToolbarButton {
            id: pingButton
            objectName: "checkPingButton"
            win: page.win
            width: parent.cellWidth
            label: WindowTexts.t("check_ping")
            iconName: "signal-bars"
            actionEnabled: !page.win.routingBusy && !page.win.pingClickFlash
            busy: page.win.locationFlashHold
            done: page.win.locationSelectedFlash && !page.win.locationFlashHold
            accessibleLabel: busy ? WindowTexts.t("checking_ping")
                             : page.win.locationSelectedFlash ? WindowTexts.t("ping_checked")
                             : WindowTexts.t("check_ping")
            onActivated: {
                page.win.locationSelectedFlash = false
                page.win.pingClickFlash = page.win.windowsPlatform
                page.win.checkPingClicked()
            }
        }

        LocationsToolbarButton {
            id: refreshButton
            objectName: "refreshServersButton"
            win: page.win
            x: parent.cellWidth + 12
            width: parent.cellWidth
            label: WindowTexts.t("refresh_servers")
            iconName: "circular-arrows"
            actionEnabled: !page.win.accountLoading
            busy: page.win.cachedProfilesUsable
            done: page.win.locationsStateFlash
            accessibleLabel: done ? WindowTexts.t("servers_refreshed") : WindowTexts.t("refresh_servers")
            onActivated: {
                page.win.locationsStateFlash = false
                page.win.loadAccountClicked()
            }
        }
    }

    Item {
        id: listArea
        objectName: "listArea"
        y: 126
        width: page.listWidth
        height: Math.max(180, page.height - 126)

        Flickable {
            id: flick
            objectName: "locationList"
            anchors.fill: parent
            clip: true
            contentWidth: Math.max(width, column.width + 24)
            contentHeight: Math.max(height, column.implicitHeight)
            flickableDirection: Flickable.VerticalFlick
            boundsBehavior: Flickable.StopAtBounds
            // After the list shrinks no empty space stays below its end.
            onContentHeightChanged: contentY = Math.min(contentY, Math.max(0, contentHeight - height))

            Column {
                id: column
                objectName: "locationColumn"
                width: Math.max(0, flick.width - 24)
                spacing: 9

                Loader {
                    objectName: "emptySlot"
                    active: rows.count === 0
                    visible: active
                    sourceComponent: LocationsEmptyState {
                        objectName: "emptyState"
                        win: page.win
                        width: column.width
                    }
                }

                Repeater {
                    id: rows
                    objectName: "rows"
                    model: page.win.locationRows
                    delegate: LocationRow {
                        required property var model
                        readonly property var entry: model.modelData !== undefined ? model.modelData : model
                        win: page.win
                        width: column.width
                        countryCode: entry.countryCode !== undefined ? entry.countryCode : ""
                        locationKey: entry.locationKey !== undefined ? entry.locationKey : ""
                        displayName: entry.displayName !== undefined ? entry.displayName : ""
                        pingText: entry.pingText !== undefined ? entry.pingText : ""
                    }
                }
            }
        }

        // No horizontal bar; the vertical one as needed, none on the other platform.
        Loader {
            objectName: "standardScrollBarSlot"
            active: !page.windowsPlatform
            source: "LocationsStandardScrollBar.qml"
            onLoaded: item.list = flick
        }

        Loader {
            objectName: "thinScrollBarSlot"
            active: page.windowsPlatform && page.overflow > 0
            anchors.fill: parent
            sourceComponent: Item {
                LocationsThinScrollBar {
                    objectName: "thinScrollBar"
                    win: page.win
                    list: flick
                }
            }
        }
    }

    Connections {
        target: page.win
        ignoreUnknownSignals: true
        function onLocationSearchTextChanged() { flick.contentY = 0 }
    }
}
