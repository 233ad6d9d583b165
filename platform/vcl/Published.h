#pragma once
// A form class's published members: the component fields and the handlers its stored
// layout names. Built from pointers to members, so each handler is bound with exactly
// its own signature, e.g.
//   static TFormClassRegistration<TForm1> reg("TForm1", TFORM1_RESOURCE, {
//       Published("Panel1", &TForm1::Panel1),
//       Published("FormCreate", &TForm1::FormCreate),
//   });
#include "Component.h"

#include <any>
#include <functional>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

struct TPublishedEntry {
    std::string name;
    // A component field: stores the component (nullptr clears); false when its class does not fit.
    std::function<bool(TComponent* form, TComponent* component)> setField;
    // A handler: the event value, a std::function of the handler's own signature.
    std::function<std::any(TComponent* form)> makeMethod;
};

template <class F, class C>
requires std::is_base_of_v<TComponent, C> TPublishedEntry Published(const char* name,
                                                                    C* F::*field) {
    TPublishedEntry e;
    e.name = name;
    e.setField = [field](TComponent* form, TComponent* component) {
        C* typed = nullptr;
        if (component) {
            typed = dynamic_cast<C*>(component);
            if (!typed) return false;
        }
        static_cast<F*>(form)->*field = typed;
        return true;
    };
    return e;
}

template <class F, class... A>
TPublishedEntry Published(const char* name, void (F::*method)(A...)) {
    TPublishedEntry e;
    e.name = name;
    e.makeMethod = [method](TComponent* form) {
        F* self = static_cast<F*>(form);
        return std::any(std::function<void(A...)>(
            [self, method](A... args) { (self->*method)(std::forward<A>(args)...); }));
    };
    return e;
}

struct TFormClassInfo {
    std::string className; // as the layout's first line names it
    const char* resource = nullptr;
    std::vector<TPublishedEntry> entries;
};

void RegisterFormClass(std::type_index type, const TFormClassInfo* info);
void UnregisterFormClass(std::type_index type);
const TFormClassInfo* FindFormClass(std::type_index type);

// Lives in the form's own source file, next to the code that creates the form.
template <class F> class TFormClassRegistration {
public:
    TFormClassRegistration(const char* className, const char* resource,
                           std::initializer_list<TPublishedEntry> entries) {
        info_.className = className;
        info_.resource = resource;
        info_.entries = entries;
        RegisterFormClass(typeid(F), &info_);
    }
    ~TFormClassRegistration() { UnregisterFormClass(typeid(F)); }
    TFormClassRegistration(const TFormClassRegistration&) = delete;
    TFormClassRegistration& operator=(const TFormClassRegistration&) = delete;

private:
    TFormClassInfo info_;
};

// Empty values of every event type the controls take, to tell a handler of the wrong
// type from an event that does not exist.
void RegisterEventType(std::any emptyHandler);
const std::vector<std::any>& EventTypes();
