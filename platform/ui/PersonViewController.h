#pragma once
// The details of one person, as a stand-in: the user (or a test) picks one
// of the displayed values and the delegate decides whether the default
// action (mail, call) happens.

#include <memory>
#include <vector>

#include "platform/ui/PeoplePickerNavigationController.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

class PersonViewController;

class PersonViewControllerDelegate {
public:
    virtual ~PersonViewControllerDelegate() = default;
    virtual bool shouldPerformDefaultActionForPerson(PersonViewController& controller, const Person& person,
                                                     int property, int identifier) = 0;
};

class PersonViewController : public ViewController {
public:
    PersonViewController() = default;

    std::string className() const override { return "ABPersonViewController"; }

    const Person& displayedPerson() const { return person_; }
    void setDisplayedPerson(Person person) { person_ = std::move(person); }
    const std::vector<int>& displayedProperties() const { return displayedProperties_; }
    void setDisplayedProperties(std::vector<int> p) { displayedProperties_ = std::move(p); }
    const std::weak_ptr<PersonViewControllerDelegate>& personViewDelegate() const { return delegate_; }
    void setPersonViewDelegate(std::weak_ptr<PersonViewControllerDelegate> d) { delegate_ = std::move(d); }

    // The user touches value `identifier` (its index) of `property`: answers
    // the delegate's decision (false when the value does not exist or is not shown).
    bool selectProperty(int property, int identifier);

    void loadView() override;

private:
    Person person_;
    std::vector<int> displayedProperties_;
    std::weak_ptr<PersonViewControllerDelegate> delegate_;
};

}  // namespace platform::ui
