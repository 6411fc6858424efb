import QtQuick
import Zarnik

// The built-in FAQ: three groups, twelve questions, answers with their platform notes.
QtObject {
    // note: "" none, "windows" a note after the body shown only with windowsPlatform, "both"
    // the Windows or Linux note after the body, "both-first" the same note before the body.
    readonly property var content: [
        { title: "faq_group_connection", items: [
            { icon: "power", key: "faq_connect", note: "" },
            { icon: "sliders", key: "faq_routing", note: "windows" },
            { icon: "globe", key: "faq_location", note: "" },
            { icon: "help", key: "faq_troubleshoot", note: "windows" },
            { icon: "signal", key: "faq_mobile", note: "windows" } ] },
        { title: "faq_group_account", items: [
            { icon: "person", key: "faq_account", note: "both" },
            { icon: "monitor", key: "faq_devices", note: "" } ] },
        { title: "faq_group_billing", items: [
            { icon: "signal", key: "faq_traffic", note: "both" },
            { icon: "clock", key: "faq_trial", note: "" },
            { icon: "credit-card", key: "faq_renew", note: "both-first" },
            { icon: "wallet", key: "faq_payment", note: "" },
            { icon: "headphones", key: "faq_refund", note: "" } ] }
    ]

    function answer(key, note, windowsPlatform) {
        var body = WindowTexts.t(key + "_body")
        var sep = "\n\n"
        if (note === "windows")
            return windowsPlatform ? body + sep + WindowTexts.t(key + "_windows") : body
        if (note === "both")
            return body + sep + WindowTexts.t(key + (windowsPlatform ? "_windows" : "_linux"))
        if (note === "both-first")
            return WindowTexts.t(key + (windowsPlatform ? "_windows" : "_linux")) + sep + body
        return body
    }

    // A fresh list on every call; `languageIndex` only makes a binding depend on the language.
    function build(windowsPlatform, languageIndex) {
        var groups = []
        for (var g = 0; g < content.length; ++g) {
            var items = []
            for (var i = 0; i < content[g].items.length; ++i) {
                var it = content[g].items[i]
                items.push({ icon: it.icon, question: WindowTexts.t(it.key + "_question"),
                             answer: answer(it.key, it.note, windowsPlatform === true) })
            }
            groups.push({ title: WindowTexts.t(content[g].title), items: items })
        }
        return groups
    }
}
