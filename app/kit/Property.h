#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ob::kit {

// What observing a Property hands back: the observation lasts as long as this object
// (moving it moves the observation; destroying or reset() ends it). It may outlive the
// property it observes.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : cancel_(std::move(other.cancel_)) { other.cancel_ = nullptr; }
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::move(other.cancel_);
      other.cancel_ = nullptr;
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (cancel_) {
      auto cancel = std::move(cancel_);
      cancel_ = nullptr;
      cancel();
    }
  }

 private:
  std::function<void()> cancel_;
};

// A value a view shows and edits, in place of the original toolkit's bindings: the
// model class owns the Property, a control bound to it (Label::bindText,
// CheckBox::bindChecked, View::bindHidden...) shows every new value and writes the
// user's changes back with set(). Observers hear of each change (a set() to an equal
// value is no change). Main thread only, like the views.
//
//   kit::Property<std::string> message{"One moment please..."};
//   label->bindText(message);          // the label follows message
//   message = "Copying...";            // and shows the new text
template <class T>
class Property {
 public:
  using Observer = std::function<void(const T&)>;

  Property() : state_(std::make_shared<State>()) {}
  explicit Property(T initial) : state_(std::make_shared<State>()) { state_->value = std::move(initial); }
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;

  const T& get() const { return state_->value; }
  operator const T&() const { return state_->value; }

  // Stores the value and tells the observers, when it differs from the present one.
  void set(T value) { Set(state_, std::move(value)); }
  Property& operator=(T value) {
    set(std::move(value));
    return *this;
  }

  // Calls observer with every new value (not with the present one) until the
  // subscription ends.
  [[nodiscard]] Subscription observe(Observer observer) {
    const uint64_t id = ++state_->nextId;
    state_->observers.push_back({id, std::make_shared<Observer>(std::move(observer))});
    std::weak_ptr<State> weak = state_;
    return Subscription([weak, id] {
      if (auto state = weak.lock()) {
        auto& list = state->observers;
        for (auto it = list.begin(); it != list.end(); ++it) {
          if (it->id == id) {
            list.erase(it);
            break;
          }
        }
      }
    });
  }

  // A function that sets this property for as long as it exists and does nothing once
  // it is gone: what a control keeps to write the user's edits back.
  std::function<void(T)> setter() const {
    std::weak_ptr<State> weak = state_;
    return [weak](T value) {
      if (auto state = weak.lock()) Set(state, std::move(value));
    };
  }

 private:
  struct Entry {
    uint64_t id;
    std::shared_ptr<Observer> call;
  };
  struct State {
    T value{};
    uint64_t nextId = 0;
    std::vector<Entry> observers;
  };

  static void Set(const std::shared_ptr<State>& state, T value) {
    if (state->value == value) return;
    state->value = std::move(value);
    // A copy: observers may end their own or others' observations while being told.
    const std::vector<Entry> observers = state->observers;
    for (const Entry& entry : observers) {
      bool stillThere = false;
      for (const Entry& current : state->observers) stillThere |= current.id == entry.id;
      if (stillThere) (*entry.call)(state->value);
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace ob::kit
