import QtQuick
import QtTest
import QtQuick.Controls.Basic
import Zarnik
import ZarnikTest

TestCase {
    id: tc
    name: "SupportPage"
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
        win.currentPage = 2
        win.requestActivate()
        tryVerify(function () { return win.active })
        tryVerify(function () { return page() !== null })
    }
    function cleanup() {
        TestClock.release()
        win.destroy()
        win = null
        wait(0)
    }
    function page() { return findChild(win.contentItem, "SupportPage") }
    function find(name) { return findChild(page(), name) }
    function slotItem(name) { var s = find(name); return s ? s.item : null }
    function openChat(loaded) {
        win.supportHistoryLoaded = loaded
        win.supportChatOpen = true
    }
    function setRows(list) {
        rows.clear()
        for (var i = 0; i < list.length; ++i)
            rows.append(list[i])
        win.supportMessageRows = rows
    }
    // The message rows the list has made, top to bottom.
    function messageRows(list) {
        var out = []
        function walk(item) {
            for (var i = 0; i < item.children.length; ++i) {
                var c = item.children[i]
                if (c.objectName === "chatMessageView")
                    out.push(c)
                else
                    walk(c)
            }
        }
        walk(list.contentItem)
        out.sort(function (a, b) { return a.y - b.y })
        return out
    }
    function msg(id, text, fromSupport) { return { id: String(id), text: text, time: "10:30", fromSupport: fromSupport } }

    ListModel { id: rows }
    FaqContent { id: faqContent }
    SignalSpy { id: spy }
    SignalSpy { id: spy2 }

    function test_shell_children_data() {
        return [
            { tag: "help centre", open: false, loaded: true, signed: true, offline: "x", shown: ["helpCenterSlot"] },
            { tag: "chat", open: true, loaded: true, signed: false, offline: "x", shown: ["faqBackButtonSlot", "supportChatSlot"] },
            { tag: "loading", open: true, loaded: false, signed: true, offline: "", shown: ["faqBackButtonSlot", "supportLoadingSlot"] },
            { tag: "blank failure counts", open: true, loaded: false, signed: true, offline: " ", shown: ["faqBackButtonSlot", "chatOfflineSlot"] },
            { tag: "signed out", open: true, loaded: false, signed: false, offline: "", shown: ["faqBackButtonSlot", "chatOfflineSlot"] }
        ]
    }
    function test_shell_children(data) {
        win.signedIn = data.signed
        win.supportOfflineText = data.offline
        win.supportHistoryLoaded = data.loaded
        win.supportChatOpen = data.open
        var all = ["helpCenterSlot", "faqBackButtonSlot", "supportLoadingSlot", "chatOfflineSlot", "supportChatSlot"]
        for (var i = 0; i < all.length; ++i)
            compare(slotItem(all[i]) !== null, data.shown.indexOf(all[i]) >= 0, all[i])
        compare(page().width, win.pageColumnWidth)
        compare(page().pageHeight, 780 - 118)
    }

    function test_help_centre_layout_and_start_chat() {
        var help = slotItem("helpCenterSlot")
        var K = win.pageColumnWidth - 24
        compare(find("helpHeaderCard").height, 178)
        compare(find("helpHeaderCard").width, K)
        var start = find("startChatButton")
        compare(start.x, 18)
        compare(start.y, 112)
        compare(start.width, K - 36)
        compare(find("startChatIcon").x, 16)
        compare(find("faqHeading").height, 32)
        compare(find("replyBadgeSlot").item, null)
        win.navSupportReply = true
        compare(find("replyBadgeSlot").item, null)  // never on this platform

        spy.target = win
        spy.signalName = "supportChatShown"
        spy.clear()
        mouseClick(start)
        compare(spy.count, 1)
        compare(win.supportChatOpen, true)
        compare(slotItem("helpCenterSlot"), null)
        // Back to the FAQ.
        mouseClick(find("faqBackSurface"))
        compare(win.supportChatOpen, false)
        verify(slotItem("helpCenterSlot") !== null)

        // Without a session the account page opens instead.
        win.signedIn = false
        spy2.target = win
        spy2.signalName = "refreshAccountClicked"
        spy2.clear()
        find("startChatFocus").forceActiveFocus()
        keyClick(Qt.Key_Return)
        compare(spy2.count, 1)
        compare(win.importOpen, true)
        compare(win.supportChatOpen, false)
    }

    function test_faq_content() {
        var groups = faqContent.build(false, 1)
        compare(groups.length, 3)
        compare(groups[0].items.length, 5)
        compare(groups[1].items.length, 2)
        compare(groups[2].items.length, 5)
        compare(groups[0].title, "Connection")
        compare(groups[0].items[1].answer, WindowTexts.t("faq_routing_body"))
        compare(groups[1].items[0].answer, WindowTexts.t("faq_account_body") + "\n\n" + WindowTexts.t("faq_account_linux"))
        compare(groups[2].items[2].answer, "Open Subscription → Manage subscription.\n\n" + WindowTexts.t("faq_renew_body"))
        var win32 = faqContent.build(true, 1)
        compare(win32[0].items[1].answer, WindowTexts.t("faq_routing_body") + "\n\n" + WindowTexts.t("faq_routing_windows"))
        compare(win32[0].items[3].answer, WindowTexts.t("faq_troubleshoot_body") + "\n\n" + WindowTexts.t("faq_troubleshoot_windows"))
        compare(win32[2].items[0].answer, WindowTexts.t("faq_traffic_body") + "\n\n" + WindowTexts.t("faq_traffic_windows"))
        compare(win32[2].items[2].answer, WindowTexts.t("faq_renew_windows") + "\n\n" + WindowTexts.t("faq_renew_body"))
        WindowTexts.select("ru")
        var ru = faqContent.build(false, 2)
        compare(ru[0].title, "Подключение")
        compare(ru[2].items[2].answer, "Откройте «Подписку» → «Управление подпиской».\n\n" + WindowTexts.t("faq_renew_body"))
        WindowTexts.select("en")
    }

    function test_faq_one_question_open() {
        var sections = []
        tryVerify(function () {
            var help = slotItem("helpCenterSlot")
            return help && findChild(help, "faqGroupSection") !== null
        })
        var help = slotItem("helpCenterSlot")
        function rowOf(group, question) {
            var found = null
            var stack = [help]
            while (stack.length) {
                var it = stack.pop()
                if (it.objectName === "faqQuestionRow" && it.groupIndex === group && it.questionIndex === question)
                    return it
                for (var i = 0; i < it.children.length; ++i)
                    stack.push(it.children[i])
            }
            return null
        }
        var a = rowOf(0, 1)
        var b = rowOf(2, 3)
        verify(a !== null && b !== null)
        compare(rowOf(0, 0).children[0].visible, false)  // the first row has no separator
        compare(a.children[0].visible, true)
        a.activate()
        compare(win.faqOpenGroup, 0)
        compare(win.faqOpenQuestion, 1)
        verify(a.expanded)
        b.activate()
        verify(!a.expanded)
        verify(b.expanded)
        b.activate()
        compare(win.faqOpenGroup, 2)
        compare(win.faqOpenQuestion, -1)
        verify(!b.expanded)
        tryVerify(function () { return a.body.progress === 0 && b.body.progress === 0 })
    }

    function test_message_rows_and_empty_state() {
        openChat(true)
        setRows([])
        var chat = slotItem("supportChatSlot")
        verify(chat !== null)
        verify(findChild(chat, "chatEmptyState") !== null)
        compare(findChild(chat, "chatEmptyState").text, "Send us a message and we'll help.")
        setRows([msg(1, "a", true), msg(2, "a long message from the user that certainly wraps over more than a single line of the chat bubble, and more, and more still", false)])
        tryVerify(function () { return findChild(chat, "chatEmptyState") === null })
        var list = findChild(chat, "messageList")
        var avail = list.width - 24
        var views = messageRows(list)
        compare(views.length, 2)
        var one = findChild(views[0], "bubble")
        compare(one.bubbleWidth, 76)
        compare(one.bubbleHeight, Math.max(one.textHeight + 32, 46))
        compare(one.x, 0)
        var two = findChild(views[1], "bubble")
        compare(two.bubbleWidth, avail * 0.76)
        compare(two.x, avail - two.bubbleWidth)
        verify(two.bubbleHeight > 46)
        compare(views[1].height, two.bubbleHeight)
        compare(views[1].y, views[0].height + 10)
    }

    function test_send_button_and_composer() {
        openChat(true)
        setRows([msg(1, "hello", true)])
        var chat = slotItem("supportChatSlot")
        var button = findChild(chat, "sendButton")
        spy.target = win
        spy.signalName = "sendSupportMessage"
        spy.clear()
        compare(button.opacity, 0.45)
        mouseClick(button)
        compare(spy.count, 0)
        var composer = findChild(chat, "chatComposer")
        tryVerify(function () { return composer.input.activeFocus })
        keyClick(Qt.Key_H)
        keyClick(Qt.Key_I)
        compare(win.supportComposerText, "hi")
        compare(button.opacity, 1)
        keyClick(Qt.Key_Return, Qt.ShiftModifier)
        compare(spy.count, 0)
        keyClick(Qt.Key_Return)
        compare(spy.count, 1)
        compare(spy.signalArguments[0][0], "hi\n")
        mouseClick(button)
        compare(spy.count, 2)
        verify(composer.input.activeFocus)
        compare(win.supportComposerText, "hi\n")  // the view never clears it
        // Blocked: text kept, nothing sent.
        win.supportSendBlocked = true
        compare(button.opacity, 0.45)
        mouseClick(button)
        keyClick(Qt.Key_Return)
        compare(spy.count, 2)
        // The core empties the composer after a confirmed send.
        win.supportSendBlocked = false
        win.supportComposerText = ""
        compare(composer.text, "")
    }

    function test_notice_takes_room() {
        openChat(true)
        setRows([msg(1, "hello", true)])
        var chat = slotItem("supportChatSlot")
        var list = findChild(chat, "messageList")
        var C = findChild(chat, "chatComposer").height
        compare(chat.height, 780 - 118 - 52)
        compare(list.height, chat.height - C - 16)
        compare(findChild(chat, "composerNotice").visible, false)
        win.supportComposerNotice = "Sending messages is temporarily unavailable."
        var notice = findChild(chat, "composerNotice")
        compare(notice.visible, true)
        compare(notice.textFormat, Text.PlainText)
        compare(list.height, chat.height - C - 16 - notice.implicitHeight - 8)
        compare(notice.y + notice.implicitHeight, chat.height - C - 14)
    }

    function test_newest_message_stays_in_sight() {
        openChat(true)
        var many = []
        for (var i = 1; i <= 40; ++i)
            many.push(msg(i, "message " + i, i % 2 === 1))
        setRows(many)
        var chat = slotItem("supportChatSlot")
        var list = findChild(chat, "messageList")
        tryVerify(function () { return list.contentHeight > list.height && Math.abs(list.contentY - chat.bottomContentY) < 0.5 }, 3000,
                  "contentY " + list.contentY + " bottom " + chat.bottomContentY + " h " + list.contentHeight + "/" + list.height)
        rows.append(msg(41, "new", true))
        tryVerify(function () { return !chat.scrollPending && Math.abs(list.contentY - chat.bottomContentY) < 0.5 })
        // Scrolled up by the user: a new message leaves the list where it is.
        list.contentY = chat.bottomContentY - 200
        verify(!chat.stickToBottom)
        var y = list.contentY
        rows.append(msg(42, "newer", true))
        wait(50)
        verify(!chat.scrollPending)
        compare(list.contentY, y)
        // Back near the end re-arms the rule.
        list.contentY = chat.bottomContentY - 20
        verify(chat.stickToBottom)
    }

    function test_only_rows_near_the_viewport_exist() {
        openChat(true)
        var many = []
        for (var i = 1; i <= 1000; ++i)
            many.push(msg(i, "message " + i, i % 2 === 1))
        setRows(many)
        var chat = slotItem("supportChatSlot")
        var list = findChild(chat, "messageList")
        tryVerify(function () { return !chat.scrollPending && list.contentHeight > list.height })
        var made = messageRows(list)
        verify(made.length > 0)
        verify(made.length < 100, made.length + " rows made for 1000 messages")
        compare(made[made.length - 1].messageId, "1000")  // the end of the conversation is in sight
        // Scrolled to the top, the first rows are made and the last ones are gone.
        list.positionViewAtBeginning()
        tryVerify(function () { var r = messageRows(list); return r.length > 0 && r[0].messageId === "1" })
        verify(messageRows(list).length < 100)
    }

    function test_offline_state_data() {
        return [
            { tag: "signed out", signed: false, text: "", message: "Connect to the service to message support.", button: "Open account", danger: false },
            { tag: "load failed", signed: true, text: "Couldn’t load the chat. Check your connection and try again.", message: "Couldn’t load the chat. Check your connection and try again.", button: "Try again", danger: true },
            { tag: "stale failure signed out", signed: false, text: "failed", message: "failed", button: "Open account", danger: true }
        ]
    }
    function test_offline_state(data) {
        win.signedIn = data.signed
        win.supportOfflineText = data.text
        openChat(false)
        var state = slotItem("chatOfflineSlot")
        verify(state !== null)
        var message = findChild(state, "offlineMessage")
        compare(message.text, data.message)
        compare(message.textFormat, Text.PlainText)
        compare(message.color, data.danger ? win.pair("#FFA38D", "#AF3527") : win.pair("#B0B3B8", "#65695F"))
        compare(state.buttonText, data.button)
        compare(state.y, 76)
        compare(state.height, message.height + 64)
        spy.target = win
        spy.signalName = "supportChatShown"
        spy.clear()
        spy2.target = win
        spy2.signalName = "refreshAccountClicked"
        spy2.clear()
        win.supportLoading = true
        mouseClick(findChild(state, "offlineButton"))
        compare(spy.count + spy2.count, 0)
        compare(findChild(state, "offlineButtonLayer").opacity, 0.45)
        win.supportLoading = false
        mouseClick(findChild(state, "offlineButton"))
        compare(spy.count, data.signed ? 1 : 0)
        compare(spy2.count, data.signed ? 0 : 1)
        compare(win.importOpen, !data.signed)
    }

    function test_attachment_menu_only_with_windows_platform() {
        openChat(true)
        setRows([msg(1, "hello", true)])
        var chat = slotItem("supportChatSlot")
        compare(findChild(chat, "attachmentPanelSlot").item, null)
        chat.attachmentsOpen = true
        compare(findChild(chat, "vpnReportSlot").item, null)
        chat.attachmentsOpen = false
        compare(findChild(chat, "chatComposer").x, 0)
        compare(findChild(chat, "chatComposer").bordered, true)

        win.windowsPlatform = true
        var panel = findChild(chat, "attachmentPanelSlot").item
        verify(panel !== null)
        compare(findChild(chat, "chatComposer").x, 52)
        mouseClick(panel)
        verify(chat.attachmentsOpen)
        var card = findChild(chat, "vpnReportSlot").item
        verify(card !== null)
        compare(card.y, page().pageHeight - 116)
        spy.target = win
        spy.signalName = "sendVpnReport"
        spy.clear()
        card.activated()
        compare(spy.count, 1)
        verify(!chat.attachmentsOpen)
        verify(findChild(chat, "chatComposer").input.activeFocus)
        // Opened and never pointed at: closed after four idle ticks.
        mouseMove(win.contentItem, 5, 5)
        panel.openMenu()
        chat.attachButtonHovered = false
        tryVerify(function () { return !chat.attachmentsOpen }, 1000)
        win.windowsPlatform = false
    }

    function test_loading_state_centred() {
        win.supportOfflineText = ""
        openChat(false)
        var state = slotItem("supportLoadingSlot")
        verify(state !== null)
        var ind = findChild(state, "chatLoadingIndicator")
        compare(ind.width, 32)
        compare(ind.x, (win.pageColumnWidth - 32) / 2)
        compare(ind.y, (page().pageHeight - 52 - 32) / 2)
    }

    function test_windows_parts_of_the_help_centre() {
        var help = slotItem("helpCenterSlot")
        compare(find("helpScrollBarSlot").item, null)
        win.windowsPlatform = true
        compare(find("replyBadgeSlot").item, null)
        win.navSupportReply = true
        var badge = find("replyBadgeSlot").item
        verify(badge !== null)
        compare(badge.height, 24)
        compare(badge.label, "New reply")
        var bar = find("helpScrollBarSlot").item
        verify(bar !== null)
        compare(find("helpScrollBar").policy, ScrollBar.AlwaysOff)
        compare(bar.trackLength, page().pageHeight - 8)
        verify(bar.thumbLength >= 22 && bar.thumbLength < bar.trackLength)
        // Dragging past the end pins the content at its bottom; a right press starts nothing.
        var thumb = findChild(bar, "thumb")
        mousePress(bar, 8, thumb.y + 5)
        mouseMove(bar, 8, thumb.y + bar.trackLength * 3)
        mouseRelease(bar, 8, thumb.y + bar.trackLength * 3)
        compare(help.flick.contentY, bar.maxScroll)
        mousePress(bar, 8, 10, Qt.RightButton)
        mouseMove(bar, 8, 0)
        mouseRelease(bar, 8, 0, Qt.RightButton)
        compare(help.flick.contentY, bar.maxScroll)
        win.windowsPlatform = false
        compare(find("replyBadgeSlot").item, null)
        compare(find("helpScrollBarSlot").item, null)
    }

    function test_vpn_report_entry_states() {
        win.windowsPlatform = true
        openChat(true)
        setRows([msg(1, "hello", true)])
        var chat = slotItem("supportChatSlot")
        // the pointer rests on the attach button: the menu stays open however slow the test runs
        chat.attachButtonHovered = true
        chat.attachmentsOpen = true
        var card = findChild(chat, "vpnReportSlot").item
        verify(card !== null)
        var spinner = findChild(card, "spinner")
        spy.target = win
        spy.signalName = "sendVpnReport"
        spy.clear()
        win.supportReportSending = true
        compare(findChild(card, "entryLayer").opacity, 1.0)
        verify(spinner.running)
        TestClock.take()
        TestClock.advance(0)
        var start = card.spinnerAngle
        TestClock.advance(32)
        fuzzyCompare(card.spinnerAngle - start, 12, 1e-6)
        mouseClick(findChild(card, "entry"))
        compare(spy.count, 0)
        win.supportReportSending = false
        win.reportBusy = true
        compare(findChild(card, "entryLayer").opacity, 0.45)
        mouseClick(findChild(card, "entry"))
        compare(spy.count, 0)
        verify(!spinner.running)
        // a new run turns on from the last angle, past a full turn to 0
        card.spinnerAngle = 354
        win.reportBusy = false
        win.supportReportSending = true
        TestClock.advance(0)
        TestClock.advance(16)
        fuzzyCompare(card.spinnerAngle % 360, 0, 1e-6)
        win.supportReportSending = false
        TestClock.release()
        mouseClick(findChild(card, "entry"))
        compare(spy.count, 1)
        verify(!chat.attachmentsOpen)
        chat.attachButtonHovered = false
        win.windowsPlatform = false
    }
}
