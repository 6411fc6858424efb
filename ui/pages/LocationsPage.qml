import QtQuick
import Zarnik

// Slot 6 of the secondary-page host: the locations page.
LocationsView {
    objectName: "LocationsPage"
}
