import QtQuick
import QtQuick.Window
import Zarnik

Window {
    id: root

    // ---- Contract with the core: set once at start-up -------------------------------------
    property bool systemPrefersDark: true
    property bool appsPageAvailable: true
    property bool windowsPlatform: false
    property string websiteAddress: ""
    property string telegramChannelAddress: ""

    // ---- Contract: written by render_state on every render, in this order ------------------
    property bool subscriptionLinkShareable: false
    property int stateIndexA: 0
    property bool signedIn: false
    property bool browserSignInActive: false
    property bool vpnConnected: false
    property bool vpnConnecting: false
    property bool vpnReconnecting: false
    property bool accountLoading: false
    property bool signingOut: false
    property bool accountBusy: false
    property bool subscriptionAvailable: false
    property bool subscriptionLinkNeeded: false
    property bool routingBusy: false
    property bool pingsChecking: false
    property bool cachedProfilesUsable: false
    property int stateIndexB: 0
    property int stateIndexC: 0
    property string subscriptionLastUpdatedText: ""
    property string connectionStatusText: ""
    property string loadErrorText: ""
    property string noticeText: ""
    property int noticeKind: 0
    property bool reportBusy: false
    property bool supportReportSending: false
    property bool lteModeActive: false
    property bool lteAvailable: true
    property bool lteAvailableSettings: false
    property int themeChoice: 0
    property string languageCode: "system"
    property int languageIndex: 0
    property bool stateLoaded: true
    property int routingMode: 0
    property bool routingReconnectNeeded: false
    property int appListKind: 1
    property bool processPickerOpen: false
    property bool processesLoading: false
    property string processSearchText: ""
    property string processPickerNotice: ""
    property var processRows: []
    property var appRows: []
    property bool requestPending: false
    property bool billingDialogOpen: false
    property bool billingTrafficSection: false
    property bool billingFlagA: false
    property bool billingFlagB: false
    property bool billingFlagC: false
    property bool billingFlagD: false
    property bool billingPayEnabled: false
    property bool billingCheckoutPresent: false
    property bool billingAwaitingPayment: false
    property string billingOptionId: ""
    property string billingMethodId: ""
    property string billingTotalText: ""
    property bool billingUseBalance: false
    property string billingFromBalanceText: ""
    property string billingToPayText: ""
    property string billingTextA: ""
    property string billingMessageText: ""
    property string billingResetStockText: ""
    property string billingResetTrafficText: ""
    property string billingResetNextText: ""
    property bool billingResetCanUse: false
    property bool billingResetFull: false
    property bool billingResetAvailable: false
    property bool billingFormBlocked: false
    property bool billingFlagE: false
    property var billingTermRows: []
    property var billingMethodRows: []
    property string billingTextB: ""
    property string billingTextC: ""
    property bool billingResetPending: false
    // Kept by the window itself: set each time the billing dialog opens.
    property bool billingPurchaseMode: false
    // The modal billing dialog is up: nothing behind it takes focus, hover or wheel.
    readonly property bool billingOverlayShown: signedIn && billingDialogOpen && !requestPending
    property bool supportSendBlocked: false
    property string appVersion: "0.1.0"
    property string selectedLocationPingText: ""
    property string selectedLocationName: WindowTexts.t("automatic")
    property string selectedLocationCountry: ""
    property bool locationsLoading: false
    property var locationRows: []
    property int selectedLocationIndex: 0
    property string accountTitle: ""
    property bool websiteLinked: false
    property bool telegramLinked: false
    property bool accountPresent: false
    property string subscriptionStatusText: WindowTexts.t("loading_account")
    property string allowlistUsageText: ""
    property string allowlistRemainingText: ""
    property bool allowlistLimitReached: false
    property string devicesCountText: ""
    property var deviceRows: []
    property bool supportHistoryLoaded: false
    property bool supportLoading: false
    property string supportOfflineText: ""
    property string supportComposerNotice: ""
    property var supportMessageRows: []

    // ---- Contract: written by other parts of the core --------------------------------------
    property string browserSignInText: ""
    property string deviceCode: ""
    property bool deviceCodeShown: false
    property string deviceCodeExpiryText: ""
    property bool deviceCodePending: false
    property string subscriptionLinkText: ""
    property var subscriptionQrImage: null
    property string connectedTimeText: "0:00:00"
    property real blobLevel: 0
    property var orbitItems: []
    property string signInCodeText: ""
    property string tickTextA: "M100 50 A50 50 0 1 1 0 50 A50 50 0 1 1 100 50 Z"
    property var logRows: []
    property bool logsEmpty: false
    property int logsRevision: 0

    // ---- Contract: written by the window itself (the core reads some) ----------------------
    property int currentPage: 0
    property bool supportChatOpen: false
    property bool addDeviceOpen: false
    property int logsCategory: 0
    property bool darkTheme: themeChoice === 2 || (themeChoice === 0 && systemPrefersDark)
    property var navItems: buildNavItems()
    property bool locationsOpen: false
    property bool devicesOpen: false
    property bool importOpen: false
    property bool importSubscriptionShown: false
    property int aboutMode: 0
    property string deviceToDisconnect: ""
    property string deviceToDisconnectName: ""
    property bool accountConfirmOpen: importOpen && accountConfirmMode !== 0
    property int accountConfirmMode: 0
    property string subscriptionLinkInput: ""
    property bool signInCodeEntryOpen: false
    property bool logsPageEnabled: !windowsPlatform || platformLogsSetting
    // Settings page inputs that nothing in this client writes (their switches raise callbacks
    // without a handler).
    property bool updateAvailable: false
    property real updateReveal: updateAvailable ? 1 : 0
    Behavior on updateReveal { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
    property bool launchAtSignInEnabled: false
    property bool launchAtSignInLocked: false
    property bool killSwitchEnabled: false
    property bool killSwitchLocked: false
    property bool killSwitchWarningShown: false
    property bool lteCardSwitchEnabled: true
    property bool showLogsSection: false
    // The secondary page shown, by the text id of its title; "" when none. The first open layer
    // in this order is the one shown (adding a device is a step of the device list).
    readonly property string subpage: !signedIn ? ""
                                      : processPickerOpen ? "running_processes"
                                      : deviceToDisconnect !== "" ? "disconnect_this_device"
                                      : locationsOpen ? "locations"
                                      : devicesOpen && addDeviceOpen ? "add_device"
                                      : devicesOpen ? "devices"
                                      : importOpen && accountConfirmOpen && accountConfirmMode === 2 ? "delete_account_confirm_title"
                                      : importOpen && accountConfirmOpen ? "sign_out_confirm_title"
                                      : importOpen && importSubscriptionShown ? "import_subscription"
                                      : importOpen ? "account"
                                      : aboutMode === 2 ? "third_party_licenses"
                                      : aboutMode > 0 ? "about_the_app" : ""
    property bool subpageOpen: subpage !== ""
    property int faqOpenQuestion: -1
    property int faqOpenGroup: -1
    property string supportComposerText: ""
    property bool navSupportReply: false
    property bool deviceCodeCopied: false
    property bool subscriptionLinkCopied: false
    property bool zapretActionBusy: false
    // The conflict dialog's inputs: nothing on this platform writes them.
    property bool zapretConflictOpen: false
    property bool zapretConnectPending: false
    property string zapretStatusText: ""
    property string zapretErrorText: ""
    readonly property bool zapretDialogVisible: windowsPlatform && zapretConflictOpen
    // Written by the licence cards: whether the last open of a licence file failed.
    property bool licenseFileUnavailable: false
    // The answer slot of openLicenseFile (a signal has no return value); a handler sets it true.
    property bool licenseFileOpened: false
    property bool browserSignInOverlayOpen: false

    // ---- Contract: callbacks the core handles, in its install order ------------------------
    signal connectToggled()
    signal logsCategorySelected()
    signal buildReportText()
    signal saveReportClicked()
    signal sendVpnReport()
    signal clearLogsClicked()
    signal linkAccountClicked(string provider)
    signal signInCodeEntered(string code)
    signal browserSignInClicked()
    signal stateFlagAction()
    signal signOutConfirmed()
    signal deleteAccountRequested()
    signal refreshAccountClicked()
    signal importSubscriptionLink(string link)
    signal retryAccountClicked()
    signal loadAccountClicked()
    signal routingModeSelected(int mode)
    signal openProcessPicker()
    signal transientStateCleared()
    signal refreshProcessesClicked()
    signal processSearchEdited(string text)
    signal processChosen(string process)
    signal chooseExecutableClicked()
    signal appListSelected(int kind)
    signal appRemoveClicked(string app)
    signal locationSelected(string location)
    signal locationSearchEdited(string text)
    signal lteModeToggled()
    signal checkPingClicked()
    signal supportChatShown()
    signal sendSupportMessage(string text)
    signal removeDeviceRequested(string deviceId)
    signal addDeviceShown()
    signal generateDeviceCode()
    signal pendingRequestCancelled()
    signal themeSelected(int choice)
    signal languageSelected(string code)
    signal ignoredActionA()
    signal manageSubscriptionClicked(bool allowlistReset)
    signal billingDialogDismissed()
    signal billingStateSaveRequested()
    signal billingTermSelected(string option)
    signal billingMethodSelected(string method)
    signal billingOpenA()
    signal billingOpenB()
    signal billingOpenC()
    signal billingOpenD()
    signal billingActionClicked()
    signal openUrl(string url)
    // Raised by the licence cards and the conflict dialog; this platform installs no handler.
    signal openLicenseFile(bool network)
    signal zapretDialogClosed()
    signal zapretStopClicked()
    signal zapretContinueClicked()
    signal pointerDragMoved(int id, real x, real y)
    signal pointerDragReleased(int id)

    // ---- Callbacks the window handles itself ------------------------------------------------
    signal openSupportRequested()
    signal connectRequested()
    signal noticeCloseClicked()
    signal noticeCloseRequested()

    // ---- Raised without a handler on this platform ------------------------------------------
    signal updateClicked()
    signal platformViewChanged()
    signal platformOverlayChanged()
    signal platformTimerTick()
    signal launchAtSignInToggled()
    signal killSwitchToggled()
    signal showLteCardToggled()
    signal showLogsSectionToggled()

    // The handler of buildReportText writes the report here before the signal returns.
    property string reportText: ""

    // Only meaningful with windowsPlatform: that platform's Logs setting.
    property bool platformLogsSetting: showLogsSection

    function buildNavItems() {
        return [
            { "id": WindowPages.home, "text": WindowTexts.t("home"), "icon": "nav-home" },
            { "id": WindowPages.subscription, "text": WindowTexts.t("subscription"), "icon": "nav-subscription" },
            { "id": WindowPages.apps, "text": WindowTexts.t("apps"), "icon": "nav-apps" },
            { "id": WindowPages.support, "text": WindowTexts.t("support"), "icon": "nav-support" },
            { "id": WindowPages.settings, "text": WindowTexts.t("settings"), "icon": "nav-settings" },
            { "id": WindowPages.logs, "text": WindowTexts.t("logs"), "icon": "nav-logs" }
        ]
    }


    // ---- Theme record ----------------------------------------------------------------------
    // The window animates the factor; the shared palette follows it.
    property bool themeDark: true
    // Eases out over 240 ms towards the theme, on from where it is when the theme changes again.
    property real darkFactor: themeDark ? 1 : 0
    Behavior on darkFactor { NumberAnimation { duration: 240; easing.type: Easing.OutCubic } }
    // 1 dark, 2 light, 0 left to the platform: the colour scheme the standard widgets follow
    property int paletteColorScheme: 0
    readonly property color surfaceColor: ThemePalette.shade
    Binding { target: ThemePalette; property: "themeFactor"; value: root.darkFactor }
    Binding { target: ThemePalette; property: "darkScheme"; value: root.themeDark }

    function mix(a, b, t) {
        return ThemePalette.mix(a, b, t)
    }
    // A dark / light pair mixed by the theme factor.
    function pair(dark, light) {
        return ThemePalette.mix(dark, light, darkFactor)
    }
    function withAlpha(c, a) {
        return ThemePalette.withOpacity(c, a)
    }

    // The text language of the window texts: 0 message ids, 1 English, 2 Russian. The core
    // sets it; selectTextLanguage takes a code and refuses one that is not in the list.
    property int textLanguageIndex: WindowTexts.languageIndex
    onTextLanguageIndexChanged: {
        if (textLanguageIndex >= 0 && textLanguageIndex <= 2)
            WindowTexts.languageIndex = textLanguageIndex
    }
    function selectTextLanguage(code) {
        if (!WindowTexts.select(code))
            return false
        textLanguageIndex = WindowTexts.languageIndex
        return true
    }
    // The language choices the core lists for the settings page (code, name).
    property var languageOptions: []

    // ---- Layout values -----------------------------------------------------------------------
    readonly property real pageColumnWidth: Math.min(width - 218, (currentPage === WindowPages.home && !windowsPlatform) ? 560 : 640)
    readonly property real pageColumnLeft: (width - 170 - pageColumnWidth) / 2
    readonly property real homeCardWidth: windowsPlatform ? pageColumnWidth - 24 : pageColumnWidth
    readonly property real locationRowHeight: lteAvailable ? 52 : 74
    readonly property real homeBlockTop: 73
    readonly property real homeBlockHeight: Math.min(height - 101, 756)
    readonly property real locationAreaTop: lteAvailable ? homeBlockHeight - 114 : homeBlockHeight - 108
    readonly property real connectButtonSize: 270
    readonly property real orbitRoomHorizontal: Math.max(0.53, (Math.min(width - 202, 800) / 270 - 0.2) * 0.5)
    readonly property real orbitRoomVertical: {
        var r = homeBlockHeight - 158
        var y = (r - 46 - 270) / 2 + 46
        var a = y + 135 - 46
        var b = r - y - 135
        return Math.max(0.53, (Math.min(a, b) - 23.25) / 270)
    }
    readonly property string connectButtonLabel: WindowTexts.t(vpnReconnecting ? "reconnecting"
                                                               : (vpnConnected || vpnConnecting) ? "disconnect_vpn" : "connect_vpn")
    readonly property string appNameText: WindowTexts.t("app_name")
    readonly property string closeText: WindowTexts.t("close")
    readonly property bool subscriptionPageActive: signedIn && currentPage === WindowPages.subscription
    readonly property bool subscriptionOfferShown: windowsPlatform && accountPresent && !subscriptionAvailable
    readonly property bool subscriptionDetailsShown: windowsPlatform ? subscriptionAvailable : true

    // ---- Notices -----------------------------------------------------------------------------
    // A notice is shown until the core clears it or its deadline (6 s, errors 10 s) passes, so an
    // idle window drops it on time even without a render.
    property bool noticeExpired: false
    readonly property bool noticeLive: noticeText !== "" && !noticeExpired
    property string displayedNoticeText: ""
    readonly property string noticeTextCopy: noticeText
    readonly property bool noticeBannerShown: windowsPlatform && !subpageOpen && noticeLive && !requestPending
    property real noticeBannerLevel: noticeBannerShown ? 1 : 0
    Behavior on noticeBannerLevel { NumberAnimation { duration: 180 } }
    // Written by the element tree: the notice banner's text height.
    property real noticeBannerTextHeight: 0
    readonly property real noticeBannerOffset: noticeBannerLevel * (Math.max(noticeBannerTextHeight + 20, 42) + 12)
    readonly property real pageContentTop: noticeBannerOffset + 98
    // The extra room kept above the pages, and the windows form's reconnect banner text height.
    readonly property real pageTopInset: noticeBannerOffset
    // Written by the element tree: the reconnect banner's text height.
    property real reconnectBannerTextHeight: 0
    readonly property color noticeAccent: noticeKind === 1 ? ThemePalette.successText
                                        : noticeKind === 2 ? ThemePalette.errorText
                                        : noticeKind === 3 ? "#302300" : ThemePalette.accent
    readonly property color noticeSurface: noticeKind === 1 ? ThemePalette.successSurface
                                         : noticeKind === 2 ? ThemePalette.errorSurface
                                         : noticeKind === 3 ? "#FFDC76" : ThemePalette.accentTint
    readonly property bool reconnectBannerShown: windowsPlatform && appsPageAvailable && currentPage === WindowPages.apps && routingReconnectNeeded

    Timer {
        id: noticeDeadline
        interval: root.noticeKind === 2 ? 10000 : 6000
        repeat: false
        onTriggered: root.noticeExpired = true
    }
    function restartNoticeDeadline() {
        noticeExpired = false
        if (noticeText !== "")
            noticeDeadline.restart()
        else
            noticeDeadline.stop()
    }

    // ---- Window-internal values read by pages ------------------------------------------------
    property int supportOpenCount: 0
    property string locationSearchText: ""
    property int importPageIndex: 0
    property bool importPageFlag: false
    property bool subscriptionLinkEntryOpen: false
    property int lastSignedInIndex: 0

    // Milliseconds since the last sign-in event, up to 800 (the notice's own timeline).
    property real signedInNoticeProgress: 800
    // The appearance choice's marker and the home update row ease out over 200 ms like the theme.
    property real themeChoicePosition: themeChoice
    Behavior on themeChoicePosition { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
    property bool homeFadeFlag: false
    property real homeFadeLevel: homeFadeFlag ? 1 : 0
    Behavior on homeFadeLevel { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
    property real blobPhase: 0
    property bool subscriptionStateFlash: false
    property bool locationSelectedFlash: false
    property bool locationsStateFlash: false
    property bool pingClickFlash: false
    readonly property bool locationFlashHold: pingsChecking || pingClickFlash
    // Inputs of the update banner; nothing writes them on this platform.
    property bool updateDownloading: false
    property string updateErrorText: ""
    property string updateNewVersion: ""
    property real updateProgress: 0
    // Switches the subscription page's own animations off (changes apply at once).
    property bool reducedMotion: false
    // Only with windowsPlatform: the flag that runs that platform's timer.
    property bool platformTimerFlag: false

    // ---- Window actions ----------------------------------------------------------------------
    onConnectRequested: connectToggled()
    onNoticeCloseClicked: noticeCloseRequested()
    onNoticeCloseRequested: stateFlagAction()
    onOpenSupportRequested: {
        if (!signedIn) {
            importOpen = true
            refreshAccountClicked()
            return
        }
        if (processPickerOpen)
            transientStateCleared()
        locationsOpen = false
        devicesOpen = false
        importOpen = false
        aboutMode = 0
        deviceToDisconnect = ""
        currentPage = WindowPages.support
        supportChatOpen = true
        if (supportOpenCount < 2147483647)
            supportOpenCount = supportOpenCount + 1
        supportChatShown()
    }

    // Copying is offered only on the secondary pages.
    function copyDeviceCodeClicked() {
        if (!subpageOpen)
            return
        deviceCodeField.selectAll()
        deviceCodeField.copy()
        deviceCodeCopied = true
    }
    function copySubscriptionLinkClicked() {
        if (!subpageOpen)
            return
        linkField.selectAll()
        linkField.copy()
        subscriptionLinkCopied = true
    }
    function focusKeyHandler() {
        if (tree.item)
            (tree.item as Item).forceActiveFocus()
    }

    // Escape closes the topmost layer; Tab moves focus only on the Settings page.
    function handleKey(key) {
        if (key === Qt.Key_Escape) {
            if (zapretDialogVisible) {
                if (!zapretActionBusy)
                    zapretDialogClosed()
                return true
            }
            if (billingDialogOpen && !requestPending) {
                if (!billingFlagB)
                    billingDialogDismissed()
                return true
            }
            if (processPickerOpen) {
                transientStateCleared()
                return true
            }
            if (devicesOpen) {
                if (addDeviceOpen)
                    addDeviceOpen = false
                else if (deviceToDisconnect !== "")
                    deviceToDisconnect = ""
                else
                    devicesOpen = false
                return true
            }
            if (accountConfirmOpen) {
                if (!signingOut)
                    accountConfirmMode = 0
                return true
            }
            if (aboutMode >= 1) {
                aboutMode = aboutMode === 2 ? 1 : 0
                return true
            }
        }
        if (key === Qt.Key_Tab || key === Qt.Key_Backtab)
            return tabSwallowed
        return false
    }

    // The key handler sees Escape and Tab before the focused element does: as window shortcuts
    // they come before the key press, and only while they have something to do.
    readonly property bool escapeLayerOpen: zapretDialogVisible || (billingDialogOpen && !requestPending) || processPickerOpen
                                            || devicesOpen || accountConfirmOpen || aboutMode >= 1
    // Tab moves through the settings page, and through a shown modal layer (whatever lies behind
    // it is disabled, so the focus chain stays inside).
    readonly property bool tabSwallowed: !((currentPage === WindowPages.settings && !subpageOpen && !requestPending) || modalLayerShown)
    readonly property bool browserOverlayShown: requestPending && !browserSignInActive
    readonly property bool overlayAboveSubpage: billingOverlayShown || browserOverlayShown || zapretDialogVisible
    readonly property bool modalLayerShown: subpageOpen || overlayAboveSubpage
    Shortcut {
        sequence: "Esc"
        context: Qt.WindowShortcut
        enabled: root.escapeLayerOpen
        onActivated: root.handleKey(Qt.Key_Escape)
    }
    Shortcut {
        sequences: ["Tab", "Backtab", "Shift+Tab"]
        context: Qt.WindowShortcut
        enabled: root.tabSwallowed
    }

    // ---- Change watchers ---------------------------------------------------------------------
    // The signed-in notice's start and end: WindowTimers.
    onSignedInChanged: {
        if (!signedIn) {
            importOpen = false
            locationsOpen = false
            devicesOpen = false
            aboutMode = 0
            deviceToDisconnect = ""
        }
    }
    onBillingDialogOpenChanged: {
        if (billingDialogOpen) {
            billingPurchaseMode = windowsPlatform && accountPresent && !subscriptionAvailable
            focusKeyHandler()
        }
    }
    onDarkThemeChanged: {
        themeDark = darkTheme
        paletteColorScheme = darkTheme ? 1 : 2
    }
    onWindowsPlatformChanged: platformOverlayChanged()
    onDeviceCodeChanged: deviceCodeCopied = false
    // The Logs page can be asked for while it is off (only with windowsPlatform): Settings instead.
    function leaveDisabledLogs() {
        if (currentPage === WindowPages.logs && !logsPageEnabled)
            currentPage = WindowPages.settings
    }
    onLogsPageEnabledChanged: leaveDisabledLogs()
    onLocationSearchTextChanged: locationSearchEdited(locationSearchText)
    onLogsCategoryChanged: if (currentPage === WindowPages.logs) logsCategorySelected()
    onNoticeTextChanged: {
        if (noticeText !== "")
            displayedNoticeText = noticeText
        restartNoticeDeadline()
    }
    onNoticeKindChanged: if (noticeText !== "" && !noticeExpired) noticeDeadline.restart()
    onImportPageIndexChanged: if (importOpen) focusKeyHandler()
    onDeviceToDisconnectChanged: if (devicesOpen) focusKeyHandler()
    onSelectedLocationIndexChanged: locationSelectedFlash = locationsOpen
    onCurrentPageChanged: {
        leaveDisabledLogs()
        logsCategorySelected()
        if (windowsPlatform)
            platformViewChanged()
    }
    onStateIndexBChanged: locationsStateFlash = locationsOpen
    onAboutModeChanged: if (aboutMode > 0) focusKeyHandler()
    onImportOpenChanged: {
        if (!importOpen) {
            importPageFlag = false
            importPageIndex = 0
            importSubscriptionShown = false
            accountConfirmMode = 0
            signInCodeEntryOpen = false
            signInCodeText = ""
        }
    }
    onAddDeviceOpenChanged: {
        if (addDeviceOpen) {
            addDeviceShown()
        } else {
            pendingRequestCancelled()
            deviceCode = ""
            subscriptionLinkText = ""
            subscriptionQrImage = null
            deviceCodeCopied = false
            subscriptionLinkCopied = false
        }
    }
    onDevicesOpenChanged: if (!devicesOpen) addDeviceOpen = false
    onLocationsOpenChanged: {
        if (!locationsOpen) {
            locationSelectedFlash = false
            pingClickFlash = false
            locationsStateFlash = false
        }
    }
    onSubscriptionLinkNeededChanged: {
        if (!subscriptionLinkNeeded) {
            subscriptionLinkEntryOpen = false
            subscriptionLinkInput = ""
        }
    }
    onStateIndexCChanged: subscriptionStateFlash = subscriptionPageActive
    onSubscriptionPageActiveChanged: if (!subscriptionPageActive) subscriptionStateFlash = false
    onSupportChatOpenChanged: if (windowsPlatform) platformViewChanged()

    Component.onCompleted: {
        tree.setSource(Qt.resolvedUrl("window/WindowContent.qml"), { "win": root })
        displayedNoticeText = noticeText
        restartNoticeDeadline()
        focusKeyHandler()
    }

    // ---- The element tree (window/WindowContent.qml, with the timers) -------------------------
    color: ThemePalette.dialogSurface

    Loader {
        id: tree
        objectName: "windowTree"
    }
    // Hidden copy fields: the clipboard gets their selected text.
    Item {
        width: 0
        height: 0
        clip: true
        TextInput {
            id: deviceCodeField
            objectName: "deviceCodeCopyField"
            text: root.deviceCode
            readOnly: true
            enabled: false
        }
        TextInput {
            id: linkField
            objectName: "subscriptionLinkCopyField"
            text: root.subscriptionLinkText
            readOnly: true
            enabled: false
        }
    }


    width: 1050
    height: 780
    minimumWidth: 750
    minimumHeight: 720
    title: WindowTexts.t("app_name")
}
