/*
 * Builds a table as the controller's view, wires the controller in as its data source and
 * delegate, and passes appearance and editing changes on to it.
 */
#include "platform/ui/TableViewController.h"

#include "platform/ui/Screen.h"

namespace platform::ui {

TableViewController::TableViewController(TableViewStyle style) : style_(style) {}

std::shared_ptr<TableView> TableViewController::tableView() {
    // Null when the view that was set isn't a table, which is why the callers below test the
    // result.
    return std::dynamic_pointer_cast<TableView>(view());
}

void TableViewController::loadView() {
    auto table = std::make_shared<TableView>(Screen::mainScreen().applicationFrame(), style_);
    table->setAutoresizingMask(kAutoresizingFlexibleWidth | kAutoresizingFlexibleHeight);
    // The table answers to this controller when it is owned by a shared_ptr (as it must be).
    if (auto self = std::static_pointer_cast<TableViewController>(weak_from_this().lock())) {
        table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
        table->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
    }
    setView(table);
}

void TableViewController::viewWillAppear(bool animated) {
    auto table = tableView();
    if (!table) return;
    // A table that already has its data isn't reloaded here, so its rows stay as they are and at
    // most the selection goes.
    if (!table->hasLoadedData()) table->reloadData();
    else if (clearsSelection_)
        if (auto selected = table->indexPathForSelectedRow()) table->deselectRowAtIndexPath(*selected, animated);
}

void TableViewController::setEditing(bool editing, bool animated) {
    ViewController::setEditing(editing, animated);
    if (auto table = tableView()) table->setEditing(editing, animated);
}

}  // namespace platform::ui
