#pragma once
// Spinning wheels of rows, one per component, asked of a data source.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace platform::ui {

class PickerView;

class PickerViewDataSource {
public:
    virtual ~PickerViewDataSource() = default;
    virtual int numberOfComponentsInPickerView(PickerView& picker) = 0;
    virtual int numberOfRowsInComponent(PickerView& picker, int component) = 0;
};

class PickerViewDelegate {
public:
    virtual ~PickerViewDelegate() = default;
    // Nothing: not implemented.
    virtual std::optional<std::string> titleForRow(PickerView& picker, int row, int component) { return std::nullopt; }
    virtual std::optional<double> widthForComponent(PickerView& picker, int component) { return std::nullopt; }
    virtual std::optional<double> rowHeightForComponent(PickerView& picker, int component) { return std::nullopt; }
    virtual void didSelectRow(PickerView& picker, int row, int component) {}
};

class PickerView : public View {
public:
    PickerView();
    explicit PickerView(const Rect& frame);

    std::string className() const override { return "UIPickerView"; }

    const std::weak_ptr<PickerViewDataSource>& dataSource() const { return dataSource_; }
    void setDataSource(std::weak_ptr<PickerViewDataSource> d);
    const std::weak_ptr<PickerViewDelegate>& delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<PickerViewDelegate> d);

    bool showsSelectionIndicator() const { return showsSelectionIndicator_; }
    void setShowsSelectionIndicator(bool v) { showsSelectionIndicator_ = v; }

    // Asks the data source again (counts are kept until the next reload).
    void reloadAllComponents();
    void reloadComponent(int component);
    int numberOfComponents();
    int numberOfRowsInComponent(int component);
    // -1 when the component has no rows.
    int selectedRowInComponent(int component);
    // Selects without telling the delegate (as the program does).
    void selectRow(int row, int component, bool animated = false);
    // The user (or a test) turns a wheel to `row`: selection, then the delegate.
    bool userSelectRow(int row, int component);

    Size sizeThatFits(Size size) const override { return Size{320, 216}; }
    void drawRect(GraphicsContext& context, const Rect& rect) override;

private:
    void ensureLoaded();
    std::weak_ptr<PickerViewDataSource> dataSource_;
    std::weak_ptr<PickerViewDelegate> delegate_;
    bool showsSelectionIndicator_ = false;
    bool loaded_ = false;
    std::vector<int> rows_;
    std::vector<int> selected_;
};

}  // namespace platform::ui
