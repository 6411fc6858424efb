import QtQuick
import QtQuick.Window

Window {
    id: root

    // ---- Contract with the core: set once at start-up -------------------------------------
    property bool systemPrefersDark: true
    property bool appsPageAvailable: true
    property bool windowsPlatform: false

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
    property string subscriptionLinkText: ""
    property url subscriptionQrImage: ""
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
    property bool accountConfirmOpen: importOpen && accountConfirmMode !== 0
    property int accountConfirmMode: 0
    property string subscriptionLinkInput: ""
    property bool signInCodeEntryOpen: false
    property bool logsPageEnabled: !windowsPlatform || platformLogsSetting
    property bool subpageOpen: signedIn && (processPickerOpen || locationsOpen || devicesOpen
                                            || importOpen || aboutMode > 0 || deviceToDisconnect !== "")
    property int faqOpenQuestion: -1
    property bool navSupportReply: false
    property bool deviceCodeCopied: false
    property bool subscriptionLinkCopied: false
    property bool zapretActionBusy: false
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
    signal manageSubscriptionClicked()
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

    // Only meaningful with windowsPlatform: that platform's Logs setting.
    property bool platformLogsSetting: true

    function buildNavItems() {
        return [
            { "id": 0, "text": WindowTexts.t("home"), "icon": "home" },
            { "id": 1, "text": WindowTexts.t("subscription"), "icon": "subscription" },
            { "id": 4, "text": WindowTexts.t("apps"), "icon": "apps" },
            { "id": 2, "text": WindowTexts.t("support"), "icon": "support" },
            { "id": 3, "text": WindowTexts.t("settings"), "icon": "settings" },
            { "id": 5, "text": WindowTexts.t("logs"), "icon": "logs" }
        ]
    }

    width: 1050
    height: 780
    minimumWidth: 750
    minimumHeight: 720
    title: WindowTexts.t("app_name")
}
