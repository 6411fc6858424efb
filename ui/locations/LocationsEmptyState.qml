import QtQuick
import Zarnik

// What stands in the location list while it has no row.
Text {
    id: empty

    required property var win

    readonly property bool modeHasLocations: win ? win.locationsLoading : false
    readonly property bool loading: win ? win.accountLoading : false
    readonly property string errorText: win ? win.loadErrorText : ""

    text: modeHasLocations ? WindowTexts.t("no_matching_locations")
          : loading ? WindowTexts.t("loading_locations")
          : errorText !== "" ? errorText
          : WindowTexts.t("locations_will_appear_when_you_link")
    textFormat: Text.PlainText
    wrapMode: Text.WordWrap
    horizontalAlignment: Text.AlignLeft
    verticalAlignment: Text.AlignTop
    color: (!modeHasLocations && errorText !== "")
           ? (win ? win.pair("#FFA38D", "#AF3527") : "#AF3527")
           : (win ? win.pair("#B0B3B8", "#65695F") : "#65695F")
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
