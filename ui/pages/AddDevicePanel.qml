import QtQuick
import Zarnik

// The "Add device" secondary page: the subscription link as a QR code with "Copy link", and a
// one-time device code; one explanatory sentence while there is nothing to share.
Item {
    id: panel
    objectName: "AddDevicePanel"
    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    readonly property bool wp: win.windowsPlatform
    readonly property real noticeBand: host ? host.noticeHeight : 0
    readonly property real viewWidth: Math.min(win.width - 28, 580) - 44
    readonly property real viewHeight: Math.max(0, (host ? host.panelHeight : 640) - (noticeBand + 76) - 22)
    readonly property bool hasLink: win.subscriptionLinkText !== ""
    readonly property real columnMinimumWidth: codeSlot.item ? (codeSlot.item as DeviceCodeCard).implicitMinimumWidth + 24 : 0
    readonly property real sectionWidth: flick.contentWidth - 24
    readonly property real maxScroll: Math.max(flick.contentHeight - viewHeight, 0)
    // The sections above the link card, with their gaps.
    readonly property real aboveLinkCard: (statusSlot.active ? statusSlot.height + 16 : 0)
                                          + (helpSlot.active ? helpSlot.height + 16 : 0)
                                          + (codeSlot.active ? codeSlot.height + 16 : 0)
    // The link card gives up height (its code shrinks, to 160 px at the least) where the page
    // would otherwise show the code or "Copy link" only in part before scrolling.
    readonly property real linkCardShrink: hasLink ? Math.max(0, Math.min(aboveLinkCard + 380 - viewHeight, 324 - 160)) : 0

    x: 22
    y: 76 + noticeBand
    width: viewWidth
    height: viewHeight

    Flickable {
        id: flick
        objectName: "addDeviceScroll"
        width: panel.viewWidth
        height: panel.viewHeight
        contentWidth: Math.max(panel.viewWidth, panel.columnMinimumWidth)
        contentHeight: Math.max(panel.viewHeight, column.height)
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.VerticalFlick
        clip: true

        Column {
            id: column
            objectName: "addDeviceColumn"
            width: panel.sectionWidth
            spacing: 16

            Loader {
                id: statusSlot
                objectName: "statusSlot"
                active: !panel.hasLink
                visible: active
                width: panel.sectionWidth
                sourceComponent: Component {
                    Text {
                        objectName: "addDeviceStatusText"
                        text: WindowTexts.t(!panel.win.accountPresent && panel.win.accountLoading
                                            ? "loading_account_139" : "device_subscription_unavailable")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: ThemePalette.muted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            Loader {
                id: helpSlot
                objectName: "importHelpSlot"
                active: panel.hasLink
                visible: active
                width: panel.sectionWidth
                sourceComponent: Component {
                    Text {
                        objectName: "importHelpText"
                        text: WindowTexts.t("device_subscription_import_help")
                        textFormat: Text.PlainText
                        wrapMode: Text.WordWrap
                        color: ThemePalette.muted
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
            Loader {
                id: codeSlot
                objectName: "deviceCodeSlot"
                active: panel.win.subscriptionLinkShareable
                visible: active
                width: panel.sectionWidth
                sourceComponent: Component {
                    DeviceCodeCard {
                        win: panel.win
                        host: panel.host
                        width: panel.sectionWidth
                    }
                }
            }
            Loader {
                objectName: "linkCardSlot"
                active: panel.hasLink
                visible: active
                width: panel.sectionWidth
                height: 380 - panel.linkCardShrink
                sourceComponent: Component {
                    SubscriptionLinkCard {
                        win: panel.win
                        host: panel.host
                        width: panel.sectionWidth
                        shrink: panel.linkCardShrink
                    }
                }
            }
        }
    }

    Loader {
        objectName: "standardScrollBarSlot"
        active: !panel.wp
        source: "../subscription/SubscriptionStandardScrollBar.qml"
        onLoaded: item.list = flick
    }
    Loader {
        objectName: "addDeviceScrollBarSlot"
        active: panel.wp && panel.maxScroll > 0
        sourceComponent: Component {
            SubscriptionOverlayScrollBar { page: panel; list: flick }
        }
    }
}
