import QtQuick
import Zarnik

// The window's element tree. MainWindow.qml loads it by its address, not by its type: this tree
// and the pages take the window as a MainWindow, and Qt 6.4 refuses to load a type that holds
// (even inside a Component) a type which names it back.
FocusScope {
    id: keyHandler
    required property MainWindow win
    objectName: "keyHandler"
    // the window's size rather than the content item's, which follows only once exposed
    width: keyHandler.win.width
    height: keyHandler.win.height
    focus: true
    activeFocusOnTab: false
    Keys.onPressed: function (event) {
        if (keyHandler.win.handleKey(event.key))
            event.accepted = true
    }

    WindowTimers {
        win: keyHandler.win
    }
    Binding {
        target: keyHandler.win
        property: "noticeBannerTextHeight"
        value: noticeBanner.textHeight
    }
    Binding {
        target: keyHandler.win
        property: "reconnectBannerTextHeight"
        value: reconnectBanner.textHeight
    }

    readonly property real reveal: Math.max(0, Math.min(1, (keyHandler.win.signedInNoticeProgress - 500) / 300))
    readonly property real revealEase: 1 - Math.pow(1 - reveal, 3)

    // One opaque node under everything, the sidebar's translucent fill folded into it.
    ShadedBackground {
        objectName: "windowBackground"
        anchors.fill: parent
        angle: 140
        stops: [0.34, ThemePalette.dialogSurface, 1, keyHandler.win.pair("#202332", "#E6E8F2")]
        sidebarWidth: 170
        sidebarColor: ThemePalette.dialogSurface
        sidebarAlpha: 0.8 * keyHandler.revealEase
    }

    WindowSidebar {
        win: keyHandler.win
        // A modal layer above keeps wheel, hover, clicks and focus away from the pages.
        enabled: !keyHandler.win.modalLayerShown
        opacity: keyHandler.revealEase
    }

    Item {
        id: content
        enabled: !keyHandler.win.modalLayerShown
        objectName: "contentArea"
        x: 170
        y: 8 * Math.pow(1 - keyHandler.reveal, 3)
        width: keyHandler.win.width - 170
        height: keyHandler.win.height
        opacity: keyHandler.revealEase

        Item {
            objectName: "headerRow"
            x: keyHandler.win.pageColumnLeft
            y: 25
            width: keyHandler.win.pageColumnWidth
            height: 54
            Loader {
                objectName: "wordmarkSlot"
                active: keyHandler.win.currentPage === WindowPages.home
                sourceComponent: Component { HomeWordmark { win: keyHandler.win } }
            }
            Loader {
                objectName: "pageHeaderSlot"
                active: keyHandler.win.currentPage !== WindowPages.home
                sourceComponent: Component { PageHeader { win: keyHandler.win } }
            }
            StatusMascot {
                objectName: "statusMascot"
                win: keyHandler.win
                x: keyHandler.win.pageColumnWidth - 44
                y: 8
                width: 38
                height: 38
            }
        }

        NoticeBanner {
            id: noticeBanner
            win: keyHandler.win
        }

        ReconnectBanner {
            id: reconnectBanner
            win: keyHandler.win
        }

        Loader {
            objectName: "homeSlot"
            active: keyHandler.win.currentPage === WindowPages.home
            sourceComponent: Component { HomeView { win: keyHandler.win } }
        }
        Item {
            id: pageArea
            x: keyHandler.win.pageColumnLeft
            y: keyHandler.win.pageContentTop
            width: keyHandler.win.pageColumnWidth
            height: keyHandler.win.height - keyHandler.win.pageContentTop
            Loader {
                objectName: "subscriptionPageSlot"
                anchors.fill: parent
                active: keyHandler.win.currentPage === WindowPages.subscription
                sourceComponent: Component { SubscriptionPage { win: keyHandler.win } }
            }
            Loader {
                objectName: "supportPageSlot"
                anchors.fill: parent
                active: keyHandler.win.currentPage === WindowPages.support
                sourceComponent: Component { SupportPage { win: keyHandler.win } }
            }
            Loader {
                objectName: "appRoutingPageSlot"
                anchors.fill: parent
                active: keyHandler.win.appsPageAvailable && keyHandler.win.currentPage === WindowPages.apps
                sourceComponent: Component { AppRoutingPage { win: keyHandler.win } }
            }
            Loader {
                objectName: "logsPageSlot"
                anchors.fill: parent
                active: keyHandler.win.currentPage === WindowPages.logs && keyHandler.win.logsPageEnabled
                sourceComponent: Component { LogsPage { win: keyHandler.win } }
            }
            Loader {
                objectName: "settingsPageSlot"
                anchors.fill: parent
                active: keyHandler.win.currentPage === WindowPages.settings
                sourceComponent: Component { SettingsPage { win: keyHandler.win } }
            }
        }
    }

    // Window overlays, later ones above earlier ones.
    Loader {
        objectName: "signedInNoticeSlot"
        anchors.fill: parent
        active: keyHandler.win.signedIn && keyHandler.win.signedInNoticeProgress < 800
        sourceComponent: Component { SignedInNotice { win: keyHandler.win } }
    }
    Loader {
        id: subPageHostLoader
        objectName: "subPageHostSlot"
        anchors.fill: parent
        active: keyHandler.win.subpageOpen
        enabled: !keyHandler.win.overlayAboveSubpage
        sourceComponent: Component { SubPageHost { win: keyHandler.win } }
    }
    Loader {
        objectName: "billingOverlaySlot"
        anchors.fill: parent
        active: keyHandler.win.billingOverlayShown
        enabled: !keyHandler.win.zapretDialogVisible
        onLoaded: (item as Item).forceActiveFocus()
        sourceComponent: Component { BillingOverlay { win: keyHandler.win } }
    }
    Loader {
        objectName: "browserSignInOverlaySlot"
        anchors.fill: parent
        active: keyHandler.win.browserOverlayShown
        enabled: !keyHandler.win.zapretDialogVisible
        onLoaded: (item as Item).forceActiveFocus()
        sourceComponent: Component { BrowserSignInOverlay { win: keyHandler.win } }
    }
    Loader {
        objectName: "statusNoticeOverlaySlot"
        anchors.fill: parent
        active: keyHandler.win.windowsPlatform && !keyHandler.win.signedIn
        sourceComponent: Component { StatusNoticeOverlay { win: keyHandler.win } }
    }
    Loader {
        objectName: "errorBannerOverlaySlot"
        anchors.fill: parent
        active: !keyHandler.win.windowsPlatform && !keyHandler.win.subpageOpen && keyHandler.win.noticeLive && !keyHandler.win.requestPending
        sourceComponent: Component { ErrorBannerOverlay { win: keyHandler.win } }
    }
    Loader {
        objectName: "zapretConflictOverlaySlot"
        anchors.fill: parent
        active: keyHandler.win.zapretDialogVisible
        sourceComponent: Component { ZapretConflictOverlay { win: keyHandler.win } }
    }
}
