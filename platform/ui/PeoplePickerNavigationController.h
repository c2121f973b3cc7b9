#pragma once
// The address-book picker, as a stand-in: a test (or the window shell) gives
// it the people to offer, and picks a person, a property value, or cancels;
// the delegate decides what happens, as with the platform's picker.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NavigationController.h"

namespace platform::ui {

class PeoplePickerNavigationController;
class PersonViewController;

// Property ids of a person.
inline constexpr int kPersonPhoneProperty = 3;
inline constexpr int kPersonEmailProperty = 4;

struct Person {
    int recordID = 0;
    std::string firstName, lastName;
    std::vector<std::string> emails;
    std::vector<std::string> phones;

    std::string compositeName() const;
    // The values of `property` (e-mail addresses or phone numbers).
    const std::vector<std::string>& values(int property) const;
};

class PeoplePickerNavigationControllerDelegate {
public:
    virtual ~PeoplePickerNavigationControllerDelegate() = default;
    // Answers whether the picker goes on to show the person's details.
    virtual bool shouldContinueAfterSelectingPerson(PeoplePickerNavigationController& picker, const Person& person) = 0;
    // Answers whether the picker performs the default action for the value.
    virtual bool shouldContinueAfterSelectingPerson(PeoplePickerNavigationController& picker, const Person& person,
                                                    int property, int identifier) = 0;
    virtual void peoplePickerNavigationControllerDidCancel(PeoplePickerNavigationController& picker) = 0;
};

class PeoplePickerNavigationController : public NavigationController {
public:
    PeoplePickerNavigationController();

    std::string className() const override { return "ABPeoplePickerNavigationController"; }

    const std::weak_ptr<PeoplePickerNavigationControllerDelegate>& peoplePickerDelegate() const { return delegate_; }
    void setPeoplePickerDelegate(std::weak_ptr<PeoplePickerNavigationControllerDelegate> d) { delegate_ = std::move(d); }
    // The properties shown (empty: all).
    const std::vector<int>& displayedProperties() const { return displayedProperties_; }
    void setDisplayedProperties(std::vector<int> p) { displayedProperties_ = std::move(p); }

    // The address book the stand-in offers (shared by every picker).
    static const std::vector<Person>& people();
    static void setPeople(std::vector<Person> people);

    // The user picks a person: answers the delegate's decision (continue).
    // When it continues, the picker pushes a person view of that person.
    bool selectPerson(const Person& person);
    // The user picks value `identifier` (its index) of `property` of the person shown.
    bool selectProperty(const Person& person, int property, int identifier);
    void cancel();

private:
    std::weak_ptr<PeoplePickerNavigationControllerDelegate> delegate_;
    std::vector<int> displayedProperties_;
};

}  // namespace platform::ui
