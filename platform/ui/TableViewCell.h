#pragma once
// One row of a table: a content view with a text label, a detail label and
// an image view, an accessory, and the selected and editing looks.

#include <memory>
#include <string>

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

namespace platform::ui {

enum class TableViewCellStyle { Default = 0, Value1, Value2, Subtitle };
enum class TableViewCellSelectionStyle { None = 0, Blue, Gray };
enum class TableViewCellAccessoryType { None = 0, DisclosureIndicator, DetailDisclosureButton, Checkmark };
enum class TableViewCellEditingStyle { None = 0, Delete, Insert };

class TableViewCell : public View {
public:
    TableViewCell(TableViewCellStyle style, std::string reuseIdentifier);
    // The older form: a default-style cell with a frame.
    TableViewCell(const Rect& frame, std::string reuseIdentifier);

    std::string className() const override { return "UITableViewCell"; }

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    TableViewCellStyle style() const { return style_; }

    const std::shared_ptr<View>& contentView() const { return contentView_; }
    // Made on first use, inside the content view.
    const std::shared_ptr<Label>& textLabel();
    const std::shared_ptr<Label>& detailTextLabel();
    const std::shared_ptr<ImageView>& imageView();

    TableViewCellAccessoryType accessoryType() const { return accessoryType_; }
    void setAccessoryType(TableViewCellAccessoryType type);
    const std::shared_ptr<View>& accessoryView() const { return accessoryView_; }
    void setAccessoryView(std::shared_ptr<View> view);
    TableViewCellSelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(TableViewCellSelectionStyle style) { selectionStyle_ = style; }
    const std::shared_ptr<View>& backgroundView() const { return backgroundView_; }
    void setBackgroundView(std::shared_ptr<View> view);
    // Shown behind the content while selected or highlighted.
    const std::shared_ptr<View>& selectedBackgroundView() const { return selectedBackgroundView_; }
    void setSelectedBackgroundView(std::shared_ptr<View> view);

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    void setSelected(bool selected) { setSelected(selected, false); }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated);
    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    // The control editing shows at the row's left edge (the table sets it
    // from its data source and delegate): Delete is a red minus.
    TableViewCellEditingStyle editingStyle() const { return editingStyle_; }
    void setEditingStyle(TableViewCellEditingStyle style);
    // The red Delete button at the row's right edge, brought out by the minus
    // or a swipe; deleteConfirmationRect is its place in the cell's bounds.
    bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }
    void setShowingDeleteConfirmation(bool showing);
    Rect deleteConfirmationRect() const;
    // The red minus's place in the cell's bounds (while editing).
    Rect editingControlRect() const;
    // The grip at the row's right edge while editing (three grey bars, in the
    // accessory's place): the table sets it for the rows its data source
    // says may be moved, and a drag that starts on it moves the row.
    bool showsReorderControl() const { return showsReorderControl_; }
    void setShowsReorderControl(bool v);
    // The grip's place in the cell's bounds; shown while editing with it on.
    Rect reorderControlRect() const;
    bool showingReorderControl() const { return editing_ && showsReorderControl_ && !showingDeleteConfirmation_; }
    int indentationLevel() const { return indentationLevel_; }
    void setIndentationLevel(int level) { indentationLevel_ = level; }

    // Sent by the table before it hands the cell out again.
    virtual void prepareForReuse() {}

    void layoutSubviews() override;
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    void showSelection();
    std::string reuseIdentifier_;
    TableViewCellStyle style_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_, detailTextLabel_;
    std::shared_ptr<ImageView> imageView_;
    TableViewCellAccessoryType accessoryType_ = TableViewCellAccessoryType::None;
    std::shared_ptr<View> accessoryView_;
    TableViewCellSelectionStyle selectionStyle_ = TableViewCellSelectionStyle::Blue;
    std::shared_ptr<View> backgroundView_, selectedBackgroundView_;
    bool selected_ = false, highlighted_ = false, editing_ = false, showsReorderControl_ = false;
    TableViewCellEditingStyle editingStyle_ = TableViewCellEditingStyle::None;
    bool showingDeleteConfirmation_ = false, accessoryHiddenForDelete_ = false;
    int indentationLevel_ = 0;
};

}  // namespace platform::ui
