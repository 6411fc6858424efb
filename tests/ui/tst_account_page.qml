import QtQuick
import QtTest
import Zarnik

// The account page inside the real window: its sections, their texts and states, what each
// action raises, the code entry, the browser overlay, and the other platform's form.
TestCase {
    id: tc
    name: "AccountPage"
    when: windowShown

    property var win: null

    function makeWindow() {
        var c = Qt.createComponent("qrc:/qt/qml/Zarnik/MainWindow.qml")
        compare(c.status, Component.Ready, c.errorString())
        var o = c.createObject(null, { width: 1050, height: 780, visible: true })
        verify(o !== null)
        return o
    }
    function init() {
        WindowTexts.select("en")
        win = makeWindow()
        win.signedIn = true
        win.accountPresent = true
        win.accountTitle = "demo@example.com"
        win.importOpen = true
        win.requestActivate()
        tryVerify(function () { return win.active })
        tryVerify(function () { return page() !== null })
    }
    function cleanup() {
        win.destroy()
        win = null
        wait(0)
    }
    function page() { return findChild(win.contentItem, "AccountPage") }
    function host() { return findChild(win.contentItem, "subPageHost") }
    function find(name) { return findChild(win.contentItem, name) }
    function present(name) { var o = find(name); return o !== null && o.visible }
    // Lets the column place rows that a change just created, before the pointer looks for them.
    function settle() { wait(30) }

    SignalSpy { id: spy }
    SignalSpy { id: spy2 }
    function watch(signalName) {
        spy.clear()
        spy.target = win
        spy.signalName = signalName
    }

    function test_geometry() {
        var p = page()
        compare(p.x, 22)
        compare(p.y, host().contentTop)
        compare(p.width, 536)                           // min(1050 - 28, 580) - 44
        compare(p.height, host().panelHeight - host().contentTop - 22)
        var col = find("accountColumn")
        compare(col.width, 512)
        var title = find("accountTitle")
        var telegram = find("telegramButton")
        compare(telegram.width, 512)
        compare(telegram.height, 48)
        // rows follow one another 16 px apart
        var status = find("linkStatus")
        compare(status.parent.y, title.parent.y + title.parent.height + 16)
        compare(telegram.parent.y, status.parent.y + status.parent.height + 16)
        compare(find("websiteButton").parent.y, telegram.parent.y + 48 + 16)
        // icon at 16, label from 50
        compare(findChild(telegram, "icon").x, 16)
        compare(findChild(telegram, "label").x, 50)
        compare(findChild(telegram, "label").width, 512 - 62)
        compare(find("accountTitle").font.pixelSize, 20)
        compare(find("accountTitle").textFormat, Text.PlainText)
    }

    function test_sections_data() {
        return [
            { tag: "nothing linked", present: true, web: false, tg: false, imp: false, signedIn: true,
              shown: ["accountTitle", "linkStatus", "telegramButton", "websiteButton", "codeToggleButton", "manageSubscriptionButton"],
              absent: ["loadAccountButton", "signOutButton", "AccountLinkButtonRow", "SignInCodeEntry"] },
            { tag: "telegram linked", present: true, web: false, tg: true, imp: false, signedIn: true,
              shown: ["websiteButton", "signOutButton"], absent: ["telegramButton"] },
            { tag: "both linked", present: true, web: true, tg: true, imp: false, signedIn: true,
              shown: ["signOutButton", "codeToggleButton"], absent: ["telegramButton", "websiteButton"] },
            { tag: "no account", present: false, web: false, tg: false, imp: false, signedIn: true,
              shown: ["accountTitle", "loadAccountButton", "manageSubscriptionButton"],
              absent: ["linkStatus", "telegramButton", "websiteButton", "codeToggleButton", "signOutButton"] },
            { tag: "import form", present: true, web: true, tg: true, imp: true, signedIn: true,
              shown: ["codeToggleButton", "manageSubscriptionButton"], absent: ["accountTitle", "signOutButton"] }
        ]
    }
    function test_sections(data) {
        win.accountPresent = data.present
        win.websiteLinked = data.web
        win.telegramLinked = data.tg
        win.importSubscriptionShown = data.imp
        win.signedIn = data.signedIn
        for (var i = 0; i < data.shown.length; ++i)
            verify(present(data.shown[i]), data.shown[i])
        for (var j = 0; j < data.absent.length; ++j)
            verify(!present(data.absent[j]), data.absent[j])
    }

    function test_labels_data() {
        return [
            { tag: "nothing", web: false, tg: false, status: "Your account is ready. Link your website account or Telegram to recover access on another device.",
              telegram: "Sign in with Telegram", website: "Sign in on the website" },
            { tag: "website", web: true, tg: false, status: "Website account linked", telegram: "Link Telegram", website: "" },
            { tag: "telegram", web: false, tg: true, status: "Telegram linked", telegram: "", website: "Link a website account" },
            { tag: "both", web: true, tg: true, status: "Website and Telegram linked", telegram: "", website: "" }
        ]
    }
    function test_labels(data) {
        win.websiteLinked = data.web
        win.telegramLinked = data.tg
        compare(find("linkStatus").text, data.status)
        if (data.telegram !== "") compare(find("telegramButton").label, data.telegram)
        if (data.website !== "") compare(find("websiteButton").label, data.website)
        WindowTexts.select("ru")
        verify(find("linkStatus").text !== data.status)
        WindowTexts.select("en")
    }

    function test_link_buttons_raise_the_provider() {
        watch("linkAccountClicked")
        mouseClick(find("telegramButton"))
        mouseClick(find("websiteButton"))
        keyClick(Qt.Key_Space)                           // focus stays on the website button
        compare(spy.count, 3)
        compare(spy.signalArguments[0][0], "telegram")
        compare(spy.signalArguments[1][0], "website")
        compare(spy.signalArguments[2][0], "website")
        compare(find("telegramButton").background, Qt.color("#3049E8"))
        compare(find("telegramButton").foreground, Qt.color("#FFFFFF"))
    }

    function test_busy_blocks_linking_and_the_code_toggle() {
        win.accountBusy = true
        watch("linkAccountClicked")
        var names = ["telegramButton", "websiteButton", "codeToggleButton"]
        for (var i = 0; i < names.length; ++i) {
            var b = find(names[i])
            compare(b.opacity, 0.45, names[i])
            mouseClick(b)
            b.activate()
        }
        compare(spy.count, 0)
        compare(win.signInCodeEntryOpen, false)
        // manage subscription is never blocked by the page
        watch("manageSubscriptionClicked")
        compare(find("manageSubscriptionButton").opacity, 1)
        mouseClick(find("manageSubscriptionButton"))
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], false)
        win.accountBusy = false
        compare(find("telegramButton").opacity, 1)
    }

    function test_load_account() {
        win.accountPresent = false
        settle()
        var b = find("loadAccountButton")
        compare(b.label, "Load account")
        watch("refreshAccountClicked")
        mouseClick(b)
        compare(spy.count, 1)
        win.accountLoading = true
        compare(b.label, "Loading account…")
        compare(b.opacity, 1)
        mouseClick(b)
        b.activate()
        compare(spy.count, 1)
    }

    function test_sign_out() {
        win.websiteLinked = true
        settle()
        var b = find("signOutButton")
        watch("signOutConfirmed")
        win.accountBusy = true                           // no effect on this platform
        mouseClick(b)
        compare(spy.count, 1)
        compare(win.accountConfirmMode, 0)
        win.accountBusy = false
        win.requestPending = true
        compare(b.opacity, 0.45)
        mouseClick(b)
        win.requestPending = false
        win.accountLoading = true
        b.activate()
        compare(spy.count, 1)
        compare(findChild(b, "icon").name, "log-out")
    }

    function test_code_entry_typing_and_submit() {
        var toggle = find("codeToggleButton")
        mouseClick(toggle)
        compare(win.signInCodeEntryOpen, true)
        tryVerify(function () { return find("codeField") !== null })
        var field = find("codeField")
        tryVerify(function () { return field.input.activeFocus })
        compare(toggle.background, ThemePalette.accentTint)
        compare(field.height, 52)
        compare(field.width, 512)
        watch("signInCodeEntered")
        keyClick("1"); keyClick("2"); keyClick("3"); keyClick("4"); keyClick("5")
        compare(win.signInCodeText, "12345")
        keyClick(Qt.Key_Return)
        compare(spy.count, 0)
        keyClick("6")
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "123456")
        // the core marks the check: read-only, "Checking code…", no second submit
        win.browserSignInActive = true
        win.requestPending = true
        verify(present("codeChecking"))
        compare(find("codeChecking").text, "Checking code…")
        compare(field.input.readOnly, true)
        keyClick(Qt.Key_Return)
        compare(spy.count, 1)
        verify(!present("BrowserSignInOverlay"))         // no overlay while a code is checked
        // a rejected code is emptied by the core: the field follows, focused
        win.browserSignInActive = false
        win.requestPending = false
        win.signInCodeText = ""
        compare(field.input.text, "")
        verify(field.input.activeFocus)
        // closing with the toggle discards the digits
        keyClick("7")
        mouseClick(toggle)
        compare(win.signInCodeEntryOpen, false)
        compare(win.signInCodeText, "")
        verify(!present("SignInCodeEntry"))
    }

    function test_code_entry_blocked_while_busy() {
        win.signInCodeEntryOpen = true
        tryVerify(function () { return find("codeField") !== null && find("codeField").input.activeFocus })
        win.accountBusy = true
        watch("signInCodeEntered")
        keyClick("1"); keyClick("2"); keyClick("3"); keyClick("4"); keyClick("5"); keyClick("6")
        compare(spy.count, 0)
        compare(win.signInCodeText, "123456")
        win.accountBusy = false
        keyClick(Qt.Key_Return)
        compare(spy.count, 1)
    }

    function test_a_seven_digit_paste_never_submits() {
        win.signInCodeEntryOpen = true
        tryVerify(function () { return find("codeField") !== null && find("codeField").input.activeFocus })
        watch("signInCodeEntered")
        TextTools.setClipboardText("1234567")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(win.signInCodeText, "")
        compare(find("codeField").input.text, "")
        compare(spy.count, 0)
        // fullwidth and Arabic-Indic digits are not digits of this field
        TextTools.setClipboardText("１２３４５６")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        TextTools.setClipboardText("١٢٣٤٥٦")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(win.signInCodeText, "")
        compare(spy.count, 0)
        TextTools.setClipboardText("654321")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "654321")
    }

    function test_core_closes_the_entry_after_a_sign_in() {
        win.signInCodeEntryOpen = true
        win.signInCodeText = "123456"
        tryVerify(function () { return find("codeField") !== null })
        compare(find("codeField").input.text, "123456")
        win.signInCodeText = ""
        win.signInCodeEntryOpen = false
        verify(!present("SignInCodeEntry"))
        compare(find("codeToggleButton").background, find("codeToggleButton").hovered ? ThemePalette.shade : ThemePalette.surface)
    }

    function test_leaving_the_page_resets_its_window_state() {
        win.signInCodeEntryOpen = true
        win.signInCodeText = "12"
        win.importSubscriptionShown = true
        host().closeEverything()
        compare(win.importOpen, false)
        compare(win.signInCodeEntryOpen, false)
        compare(win.signInCodeText, "")
        compare(win.importSubscriptionShown, false)
        compare(win.accountConfirmMode, 0)
        win.importOpen = true
        tryVerify(function () { return page() !== null })
        verify(!present("SignInCodeEntry"))
    }

    function test_error_line() {
        var e = find("errorLine")
        compare(e.visible, false)                        // no gap at the end of the column
        win.loadErrorText = "Couldn’t reach the service."
        verify(e.visible && e.height > 0)
        compare(e.color, win.pair("#FFA38D", "#AF3527"))
        compare(e.textFormat, Text.PlainText)
    }

    function test_browser_overlay() {
        win.requestPending = true
        win.billingTextC = "Link website account"
        win.browserSignInText = "Confirm your sign-in in the browser."
        tryVerify(function () { return find("BrowserSignInOverlay") !== null })
        var o = find("BrowserSignInOverlay")
        compare(o.width, win.width)
        compare(find("overlayTitle").text, "Link website account")
        compare(find("overlayTitle").x, 20)
        compare(find("overlayTitle").width, win.width - 106)
        compare(find("overlayHint").text, "Confirm your sign-in in the browser.")
        compare(find("overlayHint").elide, Text.ElideRight)
        var close = find("overlayClose")
        compare(close.x, win.width - 60)
        compare(close.width, 46)
        compare(find("overlayLoading").x, (win.width - 32) / 2)
        watch("browserSignInClicked")
        mouseClick(find("overlayHint"))                 // the shield takes it
        compare(spy.count, 0)
        mouseClick(close)
        keyClick(Qt.Key_Space)
        compare(spy.count, 2)
        // a title too long for its line ends before the close button
        win.billingTextC = "Link website account ".repeat(20)
        verify(find("overlayTitle").truncated)
        verify(find("overlayTitle").x + find("overlayTitle").width <= close.x)
        win.browserSignInActive = true
        tryVerify(function () { return find("BrowserSignInOverlay") === null })
    }

    // ---- the other platform's form ----

    function test_windows_form_sections() {
        win.windowsPlatform = true
        verify(present("AccountLinkButtonRow"))
        verify(!present("linkStatus"))
        verify(!present("telegramButton"))
        verify(!present("websiteButton"))
        verify(!present("manageSubscriptionButton"))
        compare(page().height, host().panelHeight - host().contentTop - 82)
        var row = find("AccountLinkButtonRow")
        var web = find("websiteLinkButton"), tg = find("telegramLinkButton")
        compare(web.width, (512 - 12) / 2)
        compare(tg.x, (512 - 12) / 2 + 12)
        compare(web.label, "Link website account")
        watch("linkAccountClicked")
        mouseClick(tg)
        compare(spy.signalArguments[0][0], "telegram")
        win.websiteLinked = true
        settle()
        compare(web.label, "Website account linked")
        compare(web.opacity, 1)
        compare(web.enabled, false)
        mouseClick(web)
        compare(spy.count, 1)
        win.accountBusy = true
        compare(tg.opacity, 0.45)
        win.accountBusy = false
        // the delete-account row below the page
        var del = find("DeleteAccountRow")
        verify(del !== null)
        compare(del.x, 22)
        compare(del.y, host().panelHeight - 70)
        compare(del.width, host().panelWidth - 68)
        compare(del.foreground, ThemePalette.danger)
    }

    function test_windows_sign_out_asks_first() {
        win.windowsPlatform = true
        win.websiteLinked = true
        settle()
        watch("signOutConfirmed")
        mouseClick(find("signOutButton"))
        compare(spy.count, 0)
        compare(win.accountConfirmMode, 1)
        tryVerify(function () { return find("AccountConfirmDialog") !== null })
        verify(page() === null)
        verify(find("DeleteAccountRow") === null)
        compare(findChild(host(), "subPageTitle").text, "Sign out?")
        compare(find("bodyText").text, "You’ll sign out on this device. You can sign in again with your linked website or Telegram account.")
        var confirm = find("confirmButton"), cancel = find("cancelButton")
        compare(confirm.background, Qt.color("#3049E8"))
        compare(confirm.x, (512 - 12) / 2 + 12)
        compare(findChild(confirm, "icon").name, "log-out")
        mouseClick(confirm)
        compare(spy.count, 1)
        // while signing out: Cancel and Escape do nothing, the confirm icon turns
        win.signingOut = true
        compare(cancel.opacity, 0.45)
        compare(confirm.opacity, 1)
        compare(findChild(confirm, "icon").name, "refresh")
        mouseClick(cancel)
        keyClick(Qt.Key_Escape)
        compare(win.accountConfirmMode, 1)
        tryVerify(function () { return confirm.spinnerAngle > 0 })
        win.signingOut = false
        compare(confirm.spinnerAngle, 0)
        mouseClick(cancel)
        compare(win.accountConfirmMode, 0)
        tryVerify(function () { return page() !== null })
    }

    function test_windows_delete_request() {
        win.windowsPlatform = true
        mouseClick(find("DeleteAccountRow"))
        compare(win.accountConfirmMode, 2)
        tryVerify(function () { return find("AccountConfirmDialog") !== null })
        compare(findChild(host(), "subPageTitle").text, "Delete account?")
        var confirm = find("confirmButton")
        compare(confirm.label, "Prepare request")
        compare(findChild(confirm, "icon").name, "trash")
        compare(confirm.foreground, ThemePalette.danger)
        verify(!present("errorText"))
        win.loadErrorText = "Failed"
        verify(present("errorText"))
        watch("deleteAccountRequested")
        win.accountBusy = true
        compare(confirm.opacity, 0.45)
        mouseClick(confirm)
        compare(spy.count, 0)
        win.accountBusy = false
        mouseClick(confirm)
        compare(spy.count, 1)
        compare(win.accountConfirmMode, 2)              // the dialog changes no mode itself
        keyClick(Qt.Key_Escape)
        compare(win.accountConfirmMode, 0)
    }

    function test_scroll_bars() {
        // The import form's short panel makes the column overflow.
        win.importSubscriptionShown = true
        win.signInCodeEntryOpen = true
        win.loadErrorText = "A failure text long enough to need a few lines at the end of the column of this page."
        tryVerify(function () { return page().overflow > 0 })
        verify(find("standardScrollBarSlot").item !== null)
        compare(findChild(page(), "thinScrollBarSlot").active, false)
        win.windowsPlatform = true
        tryVerify(function () { return page().overflow > 0 })
        compare(findChild(page(), "standardScrollBarSlot").active, false)
        var bar = find("AccountPageScrollBar")
        verify(bar !== null)
        compare(bar.x, find("accountScroll").width - 16)
        compare(bar.y, 4)
        compare(findChild(bar, "thumb").width, 3)
    }
}
