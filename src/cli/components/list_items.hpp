#pragma once

// The item kinds that fill the screens' lists. Each is a small record; the list asks it
// for a title, a description and the text its filter matches (always the title).
// Screens recognise a choice by the selected item's title.

#include <string>
#include <utility>

#include "sdk/models/records.hpp"
#include "tui/widgets/list.hpp"

namespace tavro::cli {

// A title and a description, nothing more: the kinds of the plain menus.
template <typename Kind>
struct TitledItem : tui::Item {
  TitledItem(std::string t, std::string d) : title(std::move(t)), description(std::move(d)) {}
  std::string Title() const override { return title; }
  std::string Description() const override { return description; }
  std::string FilterValue() const override { return title; }

  std::string title;
  std::string description;
};

// Main menu.
struct menuItem final : TitledItem<menuItem> {
  using TitledItem::TitledItem;
};
// Actions of the VM management screen.
struct vmAction final : TitledItem<vmAction> {
  using TitledItem::TitledItem;
};
// Launch options of one simulator.
struct simLaunchOption final : TitledItem<simLaunchOption> {
  using TitledItem::TitledItem;
};
// Advanced menu.
struct advancedAction final : TitledItem<advancedAction> {
  using TitledItem::TitledItem;
};

// Launch menu: an item that may be listed but unavailable.
struct launchOption final : tui::Item {
  launchOption(std::string t, std::string d, bool off)
      : title(std::move(t)), description(std::move(d)), disabled(off) {}
  std::string Title() const override { return title; }
  // The description, followed by " (unavailable)" when disabled.
  std::string Description() const override;
  std::string FilterValue() const override { return title; }

  std::string title;
  std::string description;
  bool disabled = false;
};

// A dataset of tavro-config.yml, for launching from it.
struct datasetItem final : tui::Item {
  datasetItem(std::string n, sdk::SimConfigDataset c) : name(std::move(n)), config(std::move(c)) {}
  std::string Title() const override { return name; }
  // "CPUs: 2, Memory: 2048MB, Disk: 10240MB"
  std::string Description() const override;
  std::string FilterValue() const override { return name; }

  std::string name;
  sdk::SimConfigDataset config;
};

// A dataset offered for a snapshot.
struct datasetOption final : tui::Item {
  datasetOption(std::string n, std::string d, sdk::SimConfigDataset ds)
      : name(std::move(n)), description(std::move(d)), dataset(std::move(ds)) {}
  std::string Title() const override { return name; }
  std::string Description() const override { return description; }
  std::string FilterValue() const override { return name; }

  std::string name;
  std::string description;
  sdk::SimConfigDataset dataset;
};

// The dataset selector's last option, which reads tavro-config.yml again.
struct refreshOption final : TitledItem<refreshOption> {
  using TitledItem::TitledItem;
};

// A simulator of the platform's catalogue.
struct simItem final : tui::Item {
  explicit simItem(sdk::SimulatorListItem s) : sim(std::move(s)) {}
  std::string Title() const override { return sim.Name; }
  // The simulator's description when it has one, else "Type: <type> • Version: <tag>".
  std::string Description() const override;
  std::string FilterValue() const override { return sim.Name; }

  sdk::SimulatorListItem sim;
};

}  // namespace tavro::cli
