#pragma once
// A view controller whose view is a table it serves as data source and
// delegate. The table loads its data when the controller first appears, and
// the selection is cleared each time it appears.

#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    explicit TableViewController(TableViewStyle style = TableViewStyle::Plain);

    std::string className() const override { return "UITableViewController"; }

    // The table (the view), loading the view if needed.
    std::shared_ptr<TableView> tableView();
    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool v) { clearsSelection_ = v; }

    int numberOfRowsInSection(TableView& table, int section) override { return 0; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath indexPath) override {
        return nullptr;
    }

    void loadView() override;
    // Subclasses that override these call the base.
    void viewWillAppear(bool animated) override;
    void setEditing(bool editing, bool animated) override;

private:
    TableViewStyle style_;
    bool clearsSelection_ = true;
};

}  // namespace platform::ui
