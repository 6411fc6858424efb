import QtQuick
import Zarnik

// Page 1: one scrollable column of conditional sections (0 to 16) with the overlay scroll bar
// (17) of the other platform above it. Sections read the window through the page and keep no
// state across being dropped; what must outlive them lives in window properties.
Item {
    id: page
    objectName: "SubscriptionPage"
    // the MainWindow root: the page reads its properties and raises its callbacks
    property var win

    readonly property bool wp: win ? win.windowsPlatform : false
    readonly property bool signedIn: win ? win.signedIn : false
    readonly property bool subscriptionAvailable: win ? win.subscriptionAvailable : false
    readonly property bool detailsShown: win ? win.subscriptionDetailsShown : true
    readonly property var deviceModel: win && !wp ? win.deviceRows : []
    readonly property int deviceCount: {
        var m = win ? win.deviceRows : null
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
                                                       section2.item ? section2.item.minimumWidth : 0) + 24

    function pair(dark, light) { return win ? win.pair(dark, light) : light }
    function text(id) { return WindowTexts.t(id) }

    Flickable {
        id: flick
        objectName: "pageScroll"
        width: page.width
        height: Math.max(0, page.height - 20)
        contentWidth: Math.max(width, page.stackMinimumWidth)
        contentHeight: Math.max(height, stack.height)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        flickableDirection: Flickable.AutoFlickIfNeeded

        Column {
            id: stack
            objectName: "sectionStack"
            x: 0
            width: page.sectionWidth
            spacing: 14

            Loader {
                id: section0
                objectName: "section0"
                active: page.wp
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionAccountButton { page: page } }
            }
            Loader {
                objectName: "section1"
                active: page.wp
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionStatusCard { page: page } }
            }
            Loader {
                id: section2
                objectName: "section2"
                active: !page.wp
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionSummaryCard { page: page } }
            }
            Loader {
                objectName: "section3"
                active: page.win ? page.win.subscriptionOfferShown : false
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionOfferActions { page: page } }
            }
            Loader {
                objectName: "section4"
                active: !page.wp
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionManageButton { page: page } }
            }
            Loader {
                objectName: "section5"
                active: page.wp && page.subscriptionAvailable && (page.win ? page.win.subscriptionLinkNeeded : false)
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionPasteLinkButton { page: page } }
            }
            Loader {
                id: section6
                objectName: "section6"
                active: page.wp && page.subscriptionAvailable && (page.win ? page.win.subscriptionLinkNeeded : false)
                        && (page.win ? page.win.subscriptionLinkEntryOpen : false)
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionLinkImport { page: page } }
            }
            Loader {
                objectName: "section7"
                active: page.signedIn && page.detailsShown
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionRefreshRow { page: page } }
            }
            Loader {
                objectName: "section8"
                active: page.detailsShown && (page.win ? page.win.accountPresent && !page.win.websiteLinked
                                                         && !page.win.telegramLinked : false)
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionLinkAccountButton { page: page } }
            }
            Loader {
                objectName: "section9"
                active: page.wp && page.subscriptionAvailable && page.signedIn
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { LimitsHeading { page: page } }
            }
            Loader {
                objectName: "section10"
                active: page.wp && (page.win ? page.win.lteAvailableSettings : false)
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { AllowlistCard { page: page } }
            }
            Loader {
                objectName: "section11"
                active: page.wp && page.subscriptionAvailable
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionDevicesCard { page: page } }
            }
            Loader {
                objectName: "section12"
                active: !page.wp
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionDevicesHeading { page: page } }
            }
            Loader {
                objectName: "section13"
                active: !page.wp && page.deviceCount === 0
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionDevicesEmpty { page: page } }
            }
            Loader {
                objectName: "section14"
                active: !page.wp && page.subscriptionAvailable && page.signedIn
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionAddDevice { page: page } }
            }
            Repeater {
                id: deviceList
                objectName: "deviceList"
                model: page.deviceModel
                delegate: SubscriptionDeviceListRow {
                    required property var model
                    required property int index
                    page: page
                    rowIndex: index
                    device: model.modelData !== undefined ? model.modelData : model
                }
            }
            Loader {
                objectName: "section16"
                active: page.win ? page.win.loadErrorText !== "" : false
                visible: active
                width: page.sectionWidth
                sourceComponent: Component { SubscriptionLoadErrorNotice { page: page } }
            }
            Rectangle {
                objectName: "bottomSpacer"
                width: page.sectionWidth
                height: 12
                color: "transparent"
            }
        }
    }

    // The standard vertical bar, as needed; off on the other platform, where section 17 is.
    Loader {
        objectName: "standardScrollBarSlot"
        active: !page.wp
        source: "../subscription/SubscriptionStandardScrollBar.qml"
        onLoaded: item.list = flick
    }
    Loader {
        objectName: "section17"
        active: page.wp && page.scrollMaximum > 0
        sourceComponent: Component { SubscriptionOverlayScrollBar { page: page; list: flick } }
    }
}
