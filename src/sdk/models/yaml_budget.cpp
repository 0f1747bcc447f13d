/*
 * Checks YAML text against a YamlBudget by streaming the first document's parse events through
 * BudgetCounter instead of building nodes. The counter keeps a running total of nodes and scalar
 * bytes, remembers what each anchored node cost once it is closed, and charges that cost again at
 * every alias, so nested aliases count at their fully expanded size. It also caps nesting depth
 * and the alias count, stopping at the first broken limit by throwing OverBudget, which
 * CheckYamlBudget turns into an error. Syntax errors give success here.
 */
#include "sdk/models/yaml_budget.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <sstream>
#include <string>
#include <vector>

namespace tavro::sdk {
namespace {

// Thrown out of the parser's callbacks to stop at the first broken limit.
struct OverBudget {
  std::string message;
};

// What a node costs once every alias inside it is replaced by what it names.
struct Cost {
  // Each scalar, null and container counts one node; bytes sums scalar lengths.
  std::size_t nodes = 0;
  std::size_t bytes = 0;
};

// budget_ is a reference, so the budget must outlive the counter.
class BudgetCounter final : public YAML::EventHandler {
 public:
  explicit BudgetCounter(const YamlBudget& budget) : budget_(budget) {}

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Leaf(mark, anchor, 0); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    Leaf(mark, anchor, value.size());
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (++aliases_ > budget_.max_aliases) {
      Refuse(mark, "too many aliases (more than " + std::to_string(budget_.max_aliases) + ")");
    }
    // Open makes the slot with done false and Remember sets it at Close, so an alias to a
    // still-open container or an unseen anchor is refused.
    if (anchor >= anchors_.size() || !anchors_[anchor].done) {
      // yaml-cpp would build a cycle that every reader follows forever.
      Refuse(mark, "an alias refers to a node that contains it");
    }
    // Example: &a [x, yy] costs {3 nodes, 3 bytes}; &b [*a, *a] costs 1+3+3 = 7 nodes and 6 bytes;
    // each *b then adds {7, 6}.
    Add(mark, anchors_[anchor].cost);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnMapEnd() override { Close(); }

 private:
  struct Anchor {
    Cost cost;
    bool done = false;
  };
  struct Frame {
    Cost before;
    YAML::anchor_t anchor;
  };

  [[noreturn]] static void Refuse(const YAML::Mark& mark, const std::string& what) {
    // The mark's 0-based line is shown 1-based.
    throw OverBudget{"yaml: line " + std::to_string(mark.line + 1) + ": " + what};
  }

  void Add(const YAML::Mark& mark, const Cost& cost) {
    // Saturating: the totals are only ever compared with the limits.
    total_.nodes = cost.nodes > budget_.max_nodes ? budget_.max_nodes + 1 : total_.nodes + cost.nodes;
    total_.bytes = cost.bytes > budget_.max_bytes ? budget_.max_bytes + 1 : total_.bytes + cost.bytes;
    if (total_.nodes > budget_.max_nodes) {
      Refuse(mark, "document too large once its aliases are expanded (more than " +
                       std::to_string(budget_.max_nodes) + " nodes)");
    }
    if (total_.bytes > budget_.max_bytes) {
      Refuse(mark, "document too large once its aliases are expanded (more than " +
                       std::to_string(budget_.max_bytes) + " bytes of values)");
    }
  }

  void Remember(YAML::anchor_t anchor, const Cost& cost) {
    if (anchor == YAML::NullAnchor) return;
    if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
    anchors_[anchor] = {cost, true};
  }

  void Leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t bytes) {
    const Cost cost{1, bytes};
    Add(mark, cost);
    Remember(anchor, cost);
  }

  void Open(const YAML::Mark& mark, YAML::anchor_t anchor) {
    // With max_depth 3, the fourth nested container is refused.
    if (open_.size() >= budget_.max_depth) {
      Refuse(mark, "document nested too deeply (more than " + std::to_string(budget_.max_depth) + " levels)");
    }
    if (anchor != YAML::NullAnchor && anchor >= anchors_.size()) anchors_.resize(anchor + 1);
    // The snapshot is taken before the container's own node is added, so Close's difference
    // includes it.
    open_.push_back({total_, anchor});
    Add(mark, {1, 0});
  }

  void Close() {
    if (open_.empty()) return;
    const Frame frame = open_.back();
    open_.pop_back();
    Remember(frame.anchor, {total_.nodes - frame.before.nodes, total_.bytes - frame.before.bytes});
  }

  const YamlBudget& budget_;
  Cost total_;
  std::size_t aliases_ = 0;
  std::vector<Anchor> anchors_;
  std::vector<Frame> open_;
};

}  // namespace

base::Result<void> CheckYamlBudget(std::string_view text, const YamlBudget& budget) {
  std::istringstream in{std::string(text)};
  BudgetCounter counter(budget);
  try {
    YAML::Parser parser(in);
    // Only the first document is checked.
    parser.HandleNextDocument(counter);
  } catch (const OverBudget& e) {
    return base::Fail(base::Error(e.message));
  } catch (const YAML::Exception&) {
    // Not ours to report: the loader meets the same fault and names it.
  }
  return {};
}

}  // namespace tavro::sdk
