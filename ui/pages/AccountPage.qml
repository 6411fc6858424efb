import QtQuick
import Zarnik

// Slot 7 of the secondary-page host: the account, its linked sign-ins, sign-in with a code,
// subscription management and sign-out; also shown as "Import subscription". Everything shown
// comes from the window; everything done goes back through its properties and callbacks.
Item {
    id: page
    objectName: "AccountPage"

    // the MainWindow root and the SubPageHost (panelWidth, panelHeight, contentTop)
    required property MainWindow win
    property var host

    readonly property bool windowsPlatform: win.windowsPlatform
    readonly property bool importForm: win.importSubscriptionShown
    readonly property bool accountPresent: win.accountPresent
    readonly property bool accountBusy: win.accountBusy
    readonly property bool websiteLinked: win.websiteLinked
    readonly property bool telegramLinked: win.telegramLinked
    readonly property bool codeOpen: win.signInCodeEntryOpen
    // Rows are 24 px narrower than the viewport, clear of the vertical scroll bar.
    readonly property real rowWidth: flick.width - 24
    readonly property real overflow: Math.max(flick.contentHeight - flick.height, 0)
    // The host leaves 82 px below the page for its delete-account row in the other form.
    readonly property real bottomMargin: (windowsPlatform && accountPresent && !importForm) ? 82 : 22

    x: 22
    y: host ? host.contentTop : 76
    width: Math.min(win.width - 28, 580) - 44
    height: host ? host.panelHeight - host.contentTop - bottomMargin : -bottomMargin
    implicitWidth: 50
    implicitHeight: 0

    function pair(dark, light) { return win.pair(dark, light) }

    Flickable {
        id: flick
        objectName: "accountScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight)
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        onContentHeightChanged: contentY = Math.min(contentY, Math.max(0, contentHeight - height))

        Column {
            id: column
            objectName: "accountColumn"
            width: Math.max(0, page.rowWidth)
            spacing: 16

            // 1: the account's title
            Loader {
                objectName: "titleSlot"
                active: !page.importForm
                visible: active
                width: column.width
                sourceComponent: Text {
                    objectName: "accountTitle"
                    width: column.width
                    text: page.win.accountTitle
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: 20
                    font.weight: 650
                    color: ThemePalette.text
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            // 2: load the account
            Loader {
                objectName: "loadAccountSlot"
                active: !page.accountPresent
                visible: active
                width: column.width
                sourceComponent: AccountActionButton {
                    objectName: "loadAccountButton"
                    width: column.width
                    readonly property bool loading: page.win.accountLoading
                    label: WindowTexts.t(loading ? "loading_account_139" : "load_account")
                    enabled: !loading
                    busy: loading
                    onClicked: page.win.refreshAccountClicked()
                }
            }
            // 3: what is linked
            Loader {
                objectName: "linkStatusSlot"
                active: page.accountPresent && !page.windowsPlatform
                visible: active
                width: column.width
                sourceComponent: Text {
                    objectName: "linkStatus"
                    width: column.width
                    text: WindowTexts.t(page.websiteLinked && page.telegramLinked ? "website_and_telegram_linked"
                                        : page.telegramLinked ? "telegram_linked"
                                        : page.websiteLinked ? "website_account_linked"
                                        : "your_account_is_ready_link_your")
                    textFormat: Text.PlainText
                    wrapMode: Text.WordWrap
                    color: ThemePalette.muted
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            // 4: the other platform's two linking buttons
            Loader {
                objectName: "linkRowSlot"
                active: page.accountPresent && page.windowsPlatform
                visible: active
                width: column.width
                sourceComponent: AccountLinkButtonRow {
                    win: page.win
                    width: column.width
                }
            }
            // 5: Telegram
            Loader {
                objectName: "telegramSlot"
                active: page.accountPresent && !page.windowsPlatform && !page.telegramLinked
                visible: active
                width: column.width
                sourceComponent: AccountActionButton {
                    objectName: "telegramButton"
                    width: column.width
                    style: "primary"
                    icon: "paper-plane"
                    label: WindowTexts.t(page.websiteLinked ? "link_telegram" : "sign_in_with_telegram")
                    enabled: !page.accountBusy
                    onClicked: page.win.linkAccountClicked("telegram")
                }
            }
            // 6: the website
            Loader {
                objectName: "websiteSlot"
                active: page.accountPresent && !page.windowsPlatform && !page.websiteLinked
                visible: active
                width: column.width
                sourceComponent: AccountActionButton {
                    objectName: "websiteButton"
                    width: column.width
                    icon: "globe"
                    label: WindowTexts.t(page.telegramLinked ? "link_a_website_account" : "sign_in_on_the_website")
                    enabled: !page.accountBusy
                    onClicked: page.win.linkAccountClicked("website")
                }
            }
            // 7: open or close the code entry
            Loader {
                objectName: "codeToggleSlot"
                active: page.accountPresent
                visible: active
                width: column.width
                sourceComponent: AccountActionButton {
                    objectName: "codeToggleButton"
                    width: column.width
                    icon: "padlock"
                    style: page.codeOpen ? "tinted" : "plain"
                    label: WindowTexts.t("sign_in_with_code")
                    enabled: !page.accountBusy
                    onClicked: {
                        page.win.signInCodeEntryOpen = !page.win.signInCodeEntryOpen
                        if (!page.win.signInCodeEntryOpen)
                            page.win.signInCodeText = ""
                    }
                }
            }
            // 8: the six-digit code
            Loader {
                objectName: "codeEntrySlot"
                active: page.codeOpen
                visible: active
                width: column.width
                sourceComponent: SignInCodeEntry {
                    win: page.win
                    width: column.width
                }
            }
            // 9: manage the subscription
            Loader {
                objectName: "manageSlot"
                active: page.win.signedIn && !page.windowsPlatform
                visible: active
                width: column.width
                sourceComponent: AccountActionButton {
                    objectName: "manageSubscriptionButton"
                    width: column.width
                    label: WindowTexts.t("manage_subscription")
                    onClicked: page.win.manageSubscriptionClicked(false)
                }
            }
            // 10: sign out, only where a linked sign-in can bring the account back
            Loader {
                objectName: "signOutSlot"
                active: !page.importForm && page.accountPresent && (page.websiteLinked || page.telegramLinked)
                visible: active
                width: column.width
                sourceComponent: AccountActionButton {
                    objectName: "signOutButton"
                    width: column.width
                    icon: "log-out"
                    label: WindowTexts.t("sign_out")
                    enabled: page.windowsPlatform ? !page.win.accountBusy
                             : !(page.win.accountLoading || page.win.requestPending)
                    onClicked: {
                        if (page.windowsPlatform)
                            page.win.accountConfirmMode = 1
                        else
                            page.win.signOutConfirmed()
                    }
                }
            }
            // the load error, at the end
            Text {
                objectName: "errorLine"
                visible: text !== ""
                width: column.width
                text: page.win.loadErrorText
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: ThemePalette.danger
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }

    Loader {
        objectName: "standardScrollBarSlot"
        active: !page.windowsPlatform
        source: "../account/AccountStandardScrollBar.qml"
        onLoaded: item.list = flick
    }
    Loader {
        objectName: "thinScrollBarSlot"
        active: page.windowsPlatform && page.overflow > 0
        anchors.fill: parent
        sourceComponent: Item {
            AccountPageScrollBar {
                win: page.win
                list: flick
            }
        }
    }
}
