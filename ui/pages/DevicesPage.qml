import QtQuick
import Zarnik

// The "Devices" secondary page: the devices bound to the subscription, with an error line and
// an empty or loading text. A row's remove button names the device in the window; the
// confirmation dialog takes it from there.
Item {
    id: page
    objectName: "DevicesPage"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    readonly property bool wp: win.windowsPlatform
    readonly property real noticeBand: host ? host.noticeHeight : 0
    readonly property real viewWidth: Math.min(win.width - 28, 580) - 44
    readonly property real viewHeight: Math.max(0, (host ? host.panelHeight : 640) - (noticeBand + 76 + 62) - 22)
    readonly property real columnInset: wp ? 24 : 0
    readonly property real columnWidth: flick.contentWidth - columnInset - 24
    readonly property int rowCount: {
        var m = win.deviceRows
        if (!m) return 0
        if (m.count !== undefined) return m.count
        return m.length !== undefined ? m.length : 0
    }
    readonly property real maxScroll: Math.max(flick.contentHeight - viewHeight, 0)

    x: 22
    y: 76 + 62 + noticeBand
    width: viewWidth
    height: viewHeight
    // Behind the disconnect question the page stays as it is but draws nothing.
    clip: win.deviceToDisconnect !== ""
    enabled: win.deviceToDisconnect === ""

    Item {
        objectName: "clipBox"
        // Shapes are not clipped on every backend: hidden as well, kept alive with its scroll.
        visible: !page.clip
        width: page.clip ? 0 : page.width
        height: page.clip ? 0 : page.height
        clip: page.clip

        Flickable {
            id: flick
            objectName: "devicesScroll"
            width: page.viewWidth
            height: page.viewHeight
            contentWidth: page.viewWidth
            contentHeight: Math.max(page.viewHeight, column.height)
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            clip: true
            // A shorter list never leaves the view scrolled past its end.
            onContentHeightChanged: contentY = Math.max(0, Math.min(contentY, contentHeight - height))

            Column {
                id: column
                objectName: "devicesColumn"
                x: page.columnInset
                width: page.columnWidth
                spacing: 10

                Loader {
                    objectName: "errorSlot"
                    active: page.win.loadErrorText !== ""
                    visible: active
                    width: page.columnWidth
                    sourceComponent: Component {
                        Text {
                            objectName: "devicesErrorText"
                            text: page.win.loadErrorText
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                            color: ThemePalette.danger
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }
                    }
                }
                Loader {
                    objectName: "emptySlot"
                    active: page.rowCount === 0 && page.win.loadErrorText === ""
                    visible: active
                    width: page.columnWidth
                    sourceComponent: Component {
                        Text {
                            objectName: "devicesEmptyText"
                            text: WindowTexts.t(!page.win.accountPresent && page.win.accountLoading
                                                ? "loading_account_139" : "connected_devices_will_appear_here")
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            color: ThemePalette.muted
                            Accessible.ignored: true
                        }
                    }
                }
                Repeater {
                    id: rows
                    objectName: "devicesRows"
                    model: page.win.deviceRows
                    delegate: DeviceRow {
                        required property var model
                        required property int index
                        width: page.columnWidth
                        height: 76
                        device: model.modelData !== undefined ? model.modelData : model
                        showKindIcon: true
                        enabled: !page.win.accountLoading
                        onRemoveClicked: {
                            page.win.deviceToDisconnect = device.id !== undefined ? String(device.id) : ""
                            page.win.deviceToDisconnectName = device.name !== undefined ? String(device.name) : ""
                        }
                    }
                }
            }
        }

        Loader {
            objectName: "standardScrollBarSlot"
            active: !page.wp
            source: "../subscription/SubscriptionStandardScrollBar.qml"
            onLoaded: item.list = flick
        }
        Loader {
            objectName: "devicesScrollBarSlot"
            active: page.wp && page.maxScroll > 0
            sourceComponent: Component {
                SubscriptionOverlayScrollBar { page: page; list: flick }
            }
        }
    }
}
