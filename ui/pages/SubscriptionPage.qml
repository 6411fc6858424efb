import QtQuick
import Zarnik

// Page 1: one scrollable column of conditional sections (0 to 16) with the overlay scroll bar
// (17) of the other platform above it. Sections read the window through the page and keep no
// state across being dropped; what must outlive them lives in window properties.
Item {
    id: pageRoot
    objectName: "SubscriptionPage"
    // the MainWindow root: the page reads its properties and raises its callbacks
    required property MainWindow win

    readonly property bool wp: win.windowsPlatform
    readonly property bool signedIn: win.signedIn
    readonly property bool subscriptionAvailable: win.subscriptionAvailable
    readonly property bool detailsShown: win.subscriptionDetailsShown
    readonly property var deviceModel: !wp ? win.deviceRows : []
    readonly property int deviceCount: {
        var m = win.deviceRows
        if (!m) return 0
        if (m.count !== undefined) return m.count
        return m.length !== undefined ? m.length : 0
    }
    // The width every section is given.
    readonly property real sectionWidth: flick.contentWidth - 24
    readonly property real visibleHeight: flick.height
    readonly property real scrollMaximum: Math.max(flick.contentHeight - flick.height, 0)
    // The section 6 row never gets narrower than its field and button minimums.
    readonly property real stackMinimumWidth: Math.max(section6.active ? 132 : 0,
                                                       section2.item ? (section2.item as SubscriptionSummaryCard).minimumWidth : 0) + 24

    function pair(dark, light) { return win.pair(dark, light) }
    function text(id) { return WindowTexts.t(id) }

    Flickable {
        id: flick
        objectName: "pageScroll"
        width: pageRoot.width
        height: Math.max(0, pageRoot.height - 20)
        contentWidth: Math.max(width, pageRoot.stackMinimumWidth)
        contentHeight: Math.max(height, stack.height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.AutoFlickIfNeeded

        Column {
            id: stack
            objectName: "sectionStack"
            x: 0
            width: pageRoot.sectionWidth
            spacing: 14

            Loader {
                id: section0
                objectName: "section0"
                active: pageRoot.wp
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionAccountButton { page: pageRoot } }
            }
            Loader {
                objectName: "section1"
                active: pageRoot.wp
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionStatusCard { page: pageRoot } }
            }
            Loader {
                id: section2
                objectName: "section2"
                active: !pageRoot.wp
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionSummaryCard { page: pageRoot } }
            }
            Loader {
                objectName: "section3"
                active: pageRoot.win.subscriptionOfferShown
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionOfferActions { page: pageRoot } }
            }
            Loader {
                objectName: "section4"
                active: !pageRoot.wp
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionManageButton { page: pageRoot } }
            }
            Loader {
                objectName: "section5"
                active: pageRoot.wp && pageRoot.subscriptionAvailable && pageRoot.win.subscriptionLinkNeeded
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionPasteLinkButton { page: pageRoot } }
            }
            Loader {
                id: section6
                objectName: "section6"
                active: pageRoot.wp && pageRoot.subscriptionAvailable && pageRoot.win.subscriptionLinkNeeded
                        && pageRoot.win.subscriptionLinkEntryOpen
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionLinkImport { page: pageRoot } }
            }
            Loader {
                objectName: "section7"
                active: pageRoot.signedIn && pageRoot.detailsShown
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionRefreshRow { page: pageRoot } }
            }
            Loader {
                objectName: "section8"
                active: pageRoot.detailsShown && pageRoot.win.accountPresent && !pageRoot.win.websiteLinked
                        && !pageRoot.win.telegramLinked
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionLinkAccountButton { page: pageRoot } }
            }
            Loader {
                objectName: "section9"
                active: pageRoot.wp && pageRoot.subscriptionAvailable && pageRoot.signedIn
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { LimitsHeading { page: pageRoot } }
            }
            Loader {
                objectName: "section10"
                active: pageRoot.wp && pageRoot.win.lteAvailableSettings
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { AllowlistCard { page: pageRoot } }
            }
            Loader {
                objectName: "section11"
                active: pageRoot.wp && pageRoot.subscriptionAvailable
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionDevicesCard { page: pageRoot } }
            }
            Loader {
                objectName: "section12"
                active: !pageRoot.wp
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionDevicesHeading { page: pageRoot } }
            }
            Loader {
                objectName: "section13"
                active: !pageRoot.wp && pageRoot.deviceCount === 0
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionDevicesEmpty { page: pageRoot } }
            }
            Loader {
                objectName: "section14"
                active: !pageRoot.wp && pageRoot.subscriptionAvailable && pageRoot.signedIn
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionAddDevice { page: pageRoot } }
            }
            Repeater {
                id: deviceList
                objectName: "deviceList"
                model: pageRoot.deviceModel
                delegate: SubscriptionDeviceListRow {
                    required property var model
                    required property int index
                    page: pageRoot
                    rowIndex: index
                    device: model.modelData !== undefined ? model.modelData : model
                }
            }
            Loader {
                objectName: "section16"
                active: pageRoot.win.loadErrorText !== ""
                visible: active
                width: pageRoot.sectionWidth
                sourceComponent: Component { SubscriptionLoadErrorNotice { page: pageRoot } }
            }
            Rectangle {
                objectName: "bottomSpacer"
                width: pageRoot.sectionWidth
                height: 12
                color: "transparent"
            }
        }
    }

    // The standard vertical bar, as needed; off on the other platform, where section 17 is.
    Loader {
        objectName: "standardScrollBarSlot"
        active: !pageRoot.wp
        source: "../subscription/SubscriptionStandardScrollBar.qml"
        onLoaded: item.list = flick
    }
    Loader {
        objectName: "section17"
        active: pageRoot.wp && pageRoot.scrollMaximum > 0
        sourceComponent: Component { SubscriptionOverlayScrollBar { page: pageRoot; list: flick } }
    }
}
