/*
 * Runs the people picker as a navigation stack whose root is a table of the shared address book. A
 * tapped row goes to selectPerson, which asks the delegate and, if allowed, pushes a details
 * controller for that person. Picking a value or cancelling is passed to the delegate, and no
 * stack change is made here for either.
 */
#include "platform/ui/PeoplePickerNavigationController.h"

#include <algorithm>

#include "platform/ui/PersonViewController.h"
#include "platform/ui/TableViewController.h"

namespace platform::ui {

namespace {

// One list serves all pickers. It is created on first use, and setPeople replaces its contents
// without telling tables that are already loaded.
std::vector<Person>& book() {
    static std::vector<Person> people;
    return people;
}

// The list of people the picker starts with.
class PeopleList : public TableViewController {
public:
    PeopleList() { setTitle("All Contacts"); }
    int numberOfRowsInSection(TableView&, int) override { return int(book().size()); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& table, IndexPath ip) override {
        auto cell = table.dequeueReusableCellWithIdentifier("Person");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Person");
        cell->textLabel()->setText(book()[std::size_t(ip.row)].compositeName());
        return cell;
    }
    void didSelectRowAtIndexPath(TableView& table, IndexPath ip) override {
        table.deselectRowAtIndexPath(ip, false);
        if (auto* picker = dynamic_cast<PeoplePickerNavigationController*>(navigationController()))
            picker->selectPerson(book()[std::size_t(ip.row)]);
    }
};

}  // namespace

// An empty part brings no stray space: "Ann" and "Lee" give "Ann Lee", while "Lee" alone stays
// "Lee".
std::string Person::compositeName() const {
    if (firstName.empty()) return lastName;
    if (lastName.empty()) return firstName;
    return firstName + " " + lastName;
}

const std::vector<std::string>& Person::values(int property) const {
    // Static, so the reference returned for an unknown property stays valid after the call.
    static const std::vector<std::string> none;
    if (property == kPersonEmailProperty) return emails;
    if (property == kPersonPhoneProperty) return phones;
    return none;
}

PeoplePickerNavigationController::PeoplePickerNavigationController()
    : NavigationController(std::make_shared<PeopleList>()) {}

const std::vector<Person>& PeoplePickerNavigationController::people() { return book(); }
void PeoplePickerNavigationController::setPeople(std::vector<Person> people) { book() = std::move(people); }

// Without a delegate the picker goes on to the details. The details controller gets its own copy
// of the person, so a later setPeople does not alter it.
bool PeoplePickerNavigationController::selectPerson(const Person& person) {
    auto keep = weak_from_this().lock();
    auto d = delegate_.lock();
    bool proceed = d ? d->shouldContinueAfterSelectingPerson(*this, person) : true;
    if (proceed) {
        auto details = std::make_shared<PersonViewController>();
        details->setDisplayedPerson(person);
        details->setDisplayedProperties(displayedProperties_);
        pushViewController(details, true);
    }
    return proceed;
}

// The index and the displayed-property filter are checked before the delegate is asked. With two
// phone numbers, identifiers 0 and 1 pass and 2 answers false.
bool PeoplePickerNavigationController::selectProperty(const Person& person, int property, int identifier) {
    if (identifier < 0 || std::size_t(identifier) >= person.values(property).size()) return false;
    if (!displayedProperties_.empty() &&
        std::find(displayedProperties_.begin(), displayedProperties_.end(), property) == displayedProperties_.end())
        return false;
    auto keep = weak_from_this().lock();
    auto d = delegate_.lock();
    return d ? d->shouldContinueAfterSelectingPerson(*this, person, property, identifier) : true;
}

void PeoplePickerNavigationController::cancel() {
    auto keep = weak_from_this().lock();
    if (auto d = delegate_.lock()) d->peoplePickerNavigationControllerDidCancel(*this);
}

}  // namespace platform::ui
