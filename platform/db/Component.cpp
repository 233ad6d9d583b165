#include "Component.h"

#include <algorithm>
#include <map>

TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) owner_->RemoveComponent(this);
}

void TComponent::InsertComponent(TComponent* c) {
    c->owner_ = this;
    components_.push_back(c);
}

void TComponent::RemoveComponent(TComponent* c) {
    auto it = std::find(components_.begin(), components_.end(), c);
    if (it != components_.end()) components_.erase(it);
    c->owner_ = nullptr;
    // Others holding a reference to it must let go before it is gone.
    for (TComponent* other : components_)
        other->Notification(c, TOperation::opRemove);
}

void TComponent::DestroyComponents() {
    // Last created first, so that nothing outlives what it was created after.
    while (!components_.empty()) {
        TComponent* c = components_.back();
        delete c; // its destructor removes it from this list
    }
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    for (TComponent* c : components_)
        if (c->Name == name) return c;
    return nullptr;
}

bool TComponent::SetProperty(const std::string& name, const TPropValue& value) {
    if (name == "Tag") {
        Tag = static_cast<int>(value.integer);
        return true;
    }
    return false;
}

bool TComponent::SetEvent(const std::string&, const std::any&) {
    return false;
}
bool TComponent::SetParentComponent(TComponent*) {
    return false;
}
const std::any* TComponent::FindMethod(const std::string&) const {
    return nullptr;
}
bool TComponent::SetPublishedField(const std::string&, TComponent*) {
    return false;
}
void TComponent::Notification(TComponent*, TOperation) {}

namespace {
std::map<std::string, TComponentFactory>& registry() {
    static std::map<std::string, TComponentFactory> r;
    return r;
}
} // namespace

void RegisterClass(const std::string& className, TComponentFactory factory) {
    registry()[className] = std::move(factory);
}

TComponent* CreateComponentOfClass(const std::string& className, TComponent* owner) {
    auto it = registry().find(className);
    return it == registry().end() ? nullptr : it->second(owner);
}
