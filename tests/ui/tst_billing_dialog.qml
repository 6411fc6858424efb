import QtQuick
import QtTest
import Zarnik

// The billing dialog inside the real window: host condition, title and card, the content part,
// closing, the status panel and its actions, the payment form and the reset panel.
TestCase {
    id: tc
    name: "BillingDialog"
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
        spy.clear()
        spy2.clear()
        WindowTexts.select("en")
        win = makeWindow()
        win.signedIn = true
        win.websiteAddress = "https://zarnik.net"
        win.requestActivate()
        tryVerify(function () { return win.active })
    }
    function cleanup() {
        win.destroy()
        win = null
        wait(0)
    }
    function overlay() { return findChild(win.contentItem, "BillingOverlay") }
    function dialog() { return findChild(win.contentItem, "BillingDialog") }
    function find(name) { return findChild(dialog(), name) }
    function open() {
        win.billingDialogOpen = true
        tryVerify(function () { return dialog() !== null })
    }
    function terms() {
        return [{ id: "month-5", title: "1 month", detail: "299 ₽", available: true },
                { id: "quarter-5", title: "3 months", detail: "799 ₽", available: true },
                { id: "year-5", title: "1 year", detail: "2490 ₽", available: true }]
    }
    function methods() {
        return [{ id: "balance", detail: "100 ₽", title: "From balance", available: true },
                { id: "freekassa_sbp", detail: "", title: "SBP", available: true },
                { id: "freekassa_card", detail: "", title: "Bank card", available: true }]
    }
    function showOrder() {
        win.billingTermRows = terms()
        win.billingMethodRows = methods()
        win.billingOptionId = "month-5"
        win.billingMethodId = "freekassa_sbp"
        win.billingTotalText = "299 ₽"
        win.billingPayEnabled = true
        open()
        tryVerify(function () { return find("BillingOrderView") !== null })
    }

    SignalSpy { id: spy }
    SignalSpy { id: spy2 }

    function test_host_condition() {
        win.billingDialogOpen = true
        win.requestPending = true
        wait(0)
        compare(overlay(), null)
        win.requestPending = false
        tryVerify(function () { return overlay() !== null })
        win.signedIn = false
        tryVerify(function () { return overlay() === null })
    }

    function test_title_and_card_data() {
        return [
            { tag: "renew", traffic: false, stock: "", title: "Renew subscription", h: 450 },
            { tag: "traffic order", traffic: true, stock: "", title: "Order payment", h: 496 },
            { tag: "reset", traffic: true, stock: "0", title: "Reset allowlist limit", h: 496 }
        ]
    }
    function test_title_and_card(data) {
        win.billingTrafficSection = data.traffic
        win.billingResetStockText = data.stock
        open()
        compare(find("title").text, data.title)
        var d = dialog()
        compare(d.width, 820)
        compare(d.height, data.h)
        compare(d.x, (1050 - 820) / 2)
        compare(d.y, (780 - data.h) / 2)
        compare(find("closeButton").x, 820 - 62)
    }

    function test_content_part_data() {
        return [
            { tag: "loading wins", a: true, c: false, d: false, rows: true, part: "BillingLoadingPanel" },
            { tag: "order", a: false, c: false, d: false, rows: true, part: "BillingOrderView" },
            { tag: "no rows", a: false, c: false, d: false, rows: false, part: "BillingDialogPanel" },
            { tag: "awaiting", a: false, c: true, d: false, rows: true, part: "BillingDialogPanel" },
            { tag: "paid", a: false, c: false, d: true, rows: true, part: "BillingDialogPanel" }
        ]
    }
    function test_content_part(data) {
        win.billingFlagA = data.a
        win.billingFlagC = data.c
        win.billingFlagD = data.d
        win.billingTermRows = data.rows ? terms() : []
        open()
        var names = ["BillingLoadingPanel", "BillingOrderView", "BillingDialogPanel"]
        for (var i = 0; i < names.length; ++i)
            compare(find(names[i]) !== null, names[i] === data.part, names[i])
    }

    function test_close_and_escape() {
        open()
        spy.clear()
        spy.target = win
        spy.signalName = "billingDialogDismissed"
        keyClick(Qt.Key_Escape)              // no click first
        compare(spy.count, 1)
        mouseClick(find("closeTouch"))
        compare(spy.count, 2)
        keyClick(Qt.Key_Return)              // the close button now has focus
        compare(spy.count, 3)
        win.billingFlagB = true
        mouseClick(find("closeTouch"))
        keyClick(Qt.Key_Escape)
        compare(spy.count, 3)
        compare(find("closeButton").opacity, 0.45)
        // The dialog stays until the core clears the section.
        verify(dialog() !== null)
    }

    function test_page_behind_is_disabled() {
        open()
        compare(findChild(win.contentItem, "contentArea").enabled, false)
        compare(findChild(win.contentItem, "sidebar").enabled, false)
        win.billingDialogOpen = false
        tryVerify(function () { return findChild(win.contentItem, "contentArea").enabled })
    }

    function test_tab_stays_in_the_dialog() {
        showOrder()
        var seen = []
        for (var i = 0; i < 12; ++i) {
            keyClick(Qt.Key_Tab)
            var f = win.activeFocusItem
            verify(f !== null)
            // Every focus stop is inside the dialog, never on the page behind it.
            var inside = false
            for (var p = f; p !== null; p = p.parent)
                if (p === dialog()) inside = true
            verify(inside, "focus left the dialog: " + f)
            if (f.objectName !== "")
                seen.push(f.objectName)
        }
        verify(seen.indexOf("payFocus") >= 0, seen.join(","))
    }

    function test_russian_texts() {
        WindowTexts.select("ru")
        win.billingFlagC = true
        open()
        compare(find("title").text, "Продление подписки")
        var row = findChild(find("BillingDialogPanel"), "BillingPaymentActions")
        compare(findChild(findChild(row, "checkPaymentButton"), "label").text, "Проверить оплату")
        compare(findChild(find("BillingDialogPanel"), "statusLine").text, "Ожидаем подтверждения оплаты")
    }

    function test_status_panel_data() {
        return [
            { tag: "unavailable", paid: false, awaiting: false, status: "", error: "Couldn’t load payment options.", button: "Try again" },
            { tag: "awaiting", paid: false, awaiting: true, status: "Waiting for payment confirmation", error: null, button: null },
            { tag: "paid", paid: true, awaiting: false, status: "Payment complete", error: null, button: "Done" }
        ]
    }
    function test_status_panel(data) {
        win.billingFlagD = data.paid
        win.billingFlagC = data.awaiting
        open()
        var p = find("BillingDialogPanel")
        verify(p !== null)
        compare(p.width, 490)
        compare(findChild(p, "statusLine").visible, data.status !== "")
        if (data.status !== "")
            compare(findChild(p, "statusLine").text, data.status)
        compare(findChild(p, "errorText").visible, data.error !== null)
        if (data.error !== null)
            compare(findChild(p, "errorText").text, data.error)
        var b = findChild(p, "resultButton")
        compare(b !== null, data.button !== null)
        if (b)
            compare(findChild(b, "label").text, data.button)
        compare(findChild(p, "BillingPaymentActions") !== null, data.awaiting)
    }

    function test_done_raises_dismiss_then_save() {
        win.billingFlagD = true
        open()
        var order = []
        var f1 = function () { order.push("dismiss") }
        var f2 = function () { order.push("save") }
        win.billingDialogDismissed.connect(f1)
        win.billingStateSaveRequested.connect(f2)
        mouseClick(findChild(find("BillingDialogPanel"), "resultButton"))
        compare(order, ["dismiss", "save"])
        win.billingFlagD = false
        tryVerify(function () { return findChild(find("BillingDialogPanel"), "resultButton") !== null })
        order = []
        tryVerify(function () { return findChild(findChild(find("BillingDialogPanel"), "resultButton"), "label").text === "Try again" })
        mouseClick(findChild(find("BillingDialogPanel"), "resultButton"))
        compare(order, ["save"])
        // Busy: nothing.
        win.billingFlagB = true
        mouseClick(findChild(find("BillingDialogPanel"), "resultButton"))
        compare(order, ["save"])
        win.billingDialogDismissed.disconnect(f1)
        win.billingStateSaveRequested.disconnect(f2)
    }

    function test_payment_actions_data() {
        return [
            { tag: "check only", open: false, retry: false, n: 1 },
            { tag: "check and retry", open: false, retry: true, n: 2 },
            { tag: "all three", open: true, retry: true, n: 3 }
        ]
    }
    function test_payment_actions(data) {
        win.billingFlagC = true
        win.billingCheckoutPresent = data.open
        win.billingAwaitingPayment = data.retry
        open()
        var row = findChild(find("BillingDialogPanel"), "BillingPaymentActions")
        verify(row !== null)
        compare(row.width, 490)
        var w = (490 - 8 * (data.n - 1)) / data.n
        compare(findChild(row, "checkPaymentButton").width, w)
        spy.clear()
        spy.target = win
        spy.signalName = "billingOpenB"
        mouseClick(findChild(row, "checkPaymentButton"))
        compare(spy.count, 1)
        if (data.retry) {
            spy2.target = win
            spy2.signalName = "billingOpenC"
            var retry = findChild(row, "retryPaymentButton")
            compare(retry.parent.x, (data.n - 1) * (w + 8))
            mouseClick(retry)
            compare(spy2.count, 1)
        }
        // Busy: "Check payment" spins at full opacity, nothing reacts.
        win.billingFlagB = true
        var check = findChild(row, "checkPaymentButton")
        compare(findChild(check, "opacityLayer").opacity, 1)
        verify(findChild(check, "loadingIcon").visible)
        compare(findChild(check, "label").x, 50)
        mouseClick(check)
        compare(spy.count, 1)
        tryVerify(function () { return check.spinnerAngle > 0 })
    }

    function test_pay_text_data() {
        return [
            { tag: "plain", b: false, e: false, from: "", traffic: false, method: "freekassa_sbp", text: "Pay", icon: true },
            { tag: "balance", b: false, e: false, from: "", traffic: false, method: "balance", text: "Pay from balance", icon: false },
            { tag: "traffic", b: false, e: false, from: "", traffic: true, method: "freekassa_sbp", text: "Buy a reset", icon: true },
            { tag: "shortfall", b: false, e: false, from: "100 ₽", traffic: true, method: "balance", text: "Pay the difference", icon: false },
            { tag: "creating", b: true, e: false, from: "", traffic: false, method: "balance", text: "Creating payment…", icon: true },
            { tag: "reset running", b: true, e: true, from: "", traffic: false, method: "freekassa_sbp", text: "Pay", icon: true }
        ]
    }
    function test_pay_text(data) {
        showOrder()
        win.billingFlagB = data.b
        win.billingFlagE = data.e
        win.billingFromBalanceText = data.from
        win.billingTrafficSection = data.traffic
        win.billingMethodId = data.method
        var pay = find("payButton")
        compare(findChild(pay, "payLabel").text, data.text)
        compare(findChild(pay, "PayButtonIcon").visible, data.icon)
        compare(pay.opacity, (data.b && data.e) ? 0.45 : 1)
        compare(find("totalLabel").text, data.from !== "" ? "Remaining to pay" : "Total")
        compare(find("OrderTotalsBlock").visible, data.from !== "")
    }

    function test_pay_and_choices_raise_callbacks() {
        showOrder()
        spy.clear()
        spy.target = win
        spy.signalName = "billingOpenA"
        mouseClick(find("payButton"))
        compare(spy.count, 1)
        win.billingPayEnabled = false
        mouseClick(find("payButton"))
        compare(spy.count, 1)
        compare(find("payButton").opacity, 0.45)

        var methodSpy = Qt.createQmlObject("import QtTest; SignalSpy {}", tc)
        methodSpy.target = win
        methodSpy.signalName = "billingMethodSelected"
        var list = find("PaymentMethodList")
        var cards = findChild(list, "cards")
        compare(cards.count, 3)
        // Two to a row: the third card alone in the left column of the second row.
        compare(cards.itemAt(2).x, 0)
        compare(cards.itemAt(2).y, 64)
        compare(cards.itemAt(1).x, (list.width - 8) / 2 + 8)
        verify(cards.itemAt(1).selected)
        mouseClick(cards.itemAt(0))
        compare(methodSpy.count, 1)
        compare(methodSpy.signalArguments[0][0], "balance")

        var termSpy = Qt.createQmlObject("import QtTest; SignalSpy {}", tc)
        termSpy.target = win
        termSpy.signalName = "billingTermSelected"
        var periods = findChild(find("RenewalPeriodChooser"), "cards")
        verify(periods.itemAt(0).selected)
        mouseClick(periods.itemAt(2))
        compare(termSpy.signalArguments[0][0], "year-5")
        // Busy: cards ignore input; unselected ones dim.
        win.billingFlagB = true
        mouseClick(periods.itemAt(1))
        compare(termSpy.count, 1)
        compare(periods.itemAt(1).opacity, 0.57)
        compare(periods.itemAt(0).opacity, 1)
    }

    function test_balance_hint_and_empty_methods() {
        showOrder()
        win.billingUseBalance = true
        var list = find("PaymentMethodList")
        verify(findChild(list, "balanceHint").visible)
        win.billingFromBalanceText = "100 ₽"
        verify(!findChild(list, "balanceHint").visible)
        verify(findChild(list, "cards").itemAt(0).selected)   // the balance card beside the paying one
        verify(findChild(list, "cards").itemAt(1).selected)
        win.billingMethodRows = []
        verify(findChild(list, "emptyNotice").visible)
        compare(findChild(list, "emptyNotice").text, "No payment methods are available.")
    }

    function test_consent_links() {
        showOrder()
        spy.clear()
        spy.target = win
        spy.signalName = "openUrl"
        mouseClick(find("termsLink"))
        mouseClick(find("privacyLink"))
        compare(spy.count, 2)
        compare(spy.signalArguments[0][0], "https://zarnik.net/terms")
        compare(spy.signalArguments[1][0], "https://zarnik.net/privacy")
    }

    function test_reset_panel_data() {
        return [
            { tag: "with next, usable", next: "01.01.2027", available: true, full: false, pending: false, stockY: 95, label: "Use a reset", note: false },
            { tag: "no next, full", next: "", available: true, full: true, pending: false, stockY: 68, label: "Use a reset", note: true },
            { tag: "pending hides the note", next: "", available: true, full: true, pending: true, stockY: 68, label: "Retry reset request", note: false },
            { tag: "not available", next: "", available: false, full: true, pending: false, stockY: 68, label: null, note: false }
        ]
    }
    function test_reset_panel(data) {
        win.billingTrafficSection = true
        win.billingResetStockText = "1"
        win.billingResetTrafficText = "5 GB / 10 GB"
        win.billingResetNextText = data.next
        win.billingResetAvailable = data.available
        win.billingResetFull = data.full
        win.billingResetPending = data.pending
        win.billingResetCanUse = true
        win.billingTermRows = [{ id: "reset_credit", title: "1 reset credit", detail: "99 ₽", available: true }]
        open()
        tryVerify(function () { return find("AllowlistResetPanel") !== null })
        var p = find("AllowlistResetPanel")
        compare(findChild(p, "stockLine").y, data.stockY)
        var b = findChild(p, "resetButton")
        compare(b !== null, data.label !== null)
        if (b) {
            compare(b.parent.y, data.stockY + 27)
            compare(findChild(b, "label").text, data.label)
            spy.target = win
            spy.signalName = "billingActionClicked"
            mouseClick(b)
            compare(spy.count, 1)
        }
        compare(findChild(p, "fullNote").visible, data.note)
        verify(find("RenewalPeriodChooser") === null)
        verify(find("TrafficHintText").visible)
    }

    function test_loading_panel() {
        win.billingFlagA = true
        open()
        var p = find("BillingLoadingPanel")
        compare(p.x, 24)
        compare(p.y, 72)
        compare(p.width, 772)
        compare(p.height, 354)
        compare(findChild(p, "caption").text, "Loading payment options…")
        win.billingFlagA = false
        tryVerify(function () { return find("BillingLoadingPanel") === null })
    }
}
