import QtQuick
import Zarnik

// Section 6 (other platform only): the link field and "Add subscription". The text lives in the
// window, so it survives the section and the core can empty it.
Item {
    id: row
    objectName: "linkImport"

    required property var page
    readonly property MainWindow win: page.win
    readonly property string linkText: win.subscriptionLinkInput
    readonly property bool loading: win.accountLoading
    readonly property bool addEnabled: linkText !== "" && !loading
    // Both cells start at their minimums (0 and 120); the rest is shared equally.
    readonly property real fieldWidth: Math.max(0, (width - 132) / 2)

    height: 50

    function submit() {
        win.importSubscriptionLink(win.subscriptionLinkInput)
    }

    TextField {
        id: field
        objectName: "linkField"
        width: row.fieldWidth
        height: 50
        placeholder: WindowTexts.t("subscription_link_field")
        enabled: !row.loading
        text: row.linkText
        onTextChanged: if (row.win.subscriptionLinkInput !== text) row.win.subscriptionLinkInput = text
        onAccepted: {
            if (!row.win.accountLoading && row.win.subscriptionLinkInput !== "")
                row.submit()
        }
    }
    PageActionButton {
        objectName: "addButton"
        x: row.fieldWidth + 12
        width: 120 + row.fieldWidth
        buttonStyle: "neutral"
        text: WindowTexts.t("import_subscription_link")
        buttonEnabled: row.addEnabled
        onClicked: row.submit()
    }
}
