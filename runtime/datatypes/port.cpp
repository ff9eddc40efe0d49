/*
 * Turns the actions applied to a port into calls of the functions in its actor object. A handler
 * packs its arguments into a flat list of cells in the order of the action's frame, forward puts
 * the port in front, and call_actor finds the function by the action's word and pushes its result.
 * make_from_spec builds the port and binds it to an actor taken from system/schemes. An actor that
 * is a handle! takes another way: the lookup installed by init finds its handlers in a native
 * table. Addresses read raw from contexts last only until the next allocation, so cells needed
 * longer are copied first.
 */
#include "runtime/datatypes/port.h"

#include <initializer_list>
#include <vector>

#include "runtime/collector.h"
#include "runtime/datatypes/actions.h"
#include "runtime/datatypes/block.h"
#include "runtime/datatypes/context.h"
#include "runtime/datatypes/error.h"
#include "runtime/datatypes/eval_hooks.h"
#include "runtime/datatypes/integer.h"
#include "runtime/datatypes/object.h"
#include "runtime/datatypes/registry.h"
#include "runtime/datatypes/symbol.h"
#include "runtime/datatypes/word.h"
#include "runtime/handles.h"
#include "runtime/raise.h"
#include "runtime/series.h"
#include "runtime/stack.h"

namespace kiv::port {

namespace {

constexpr Cell kNone{TYPE_NONE, 0, 0, 0};

// Callers also pass pointers here: a non-null one converts to true, so flag(part) tells the actor
// that the refinement was given.
Cell flag(bool on) { return Cell{TYPE_LOGIC, on ? 1u : 0u, 0, 0}; }
Cell integer_cell(int32_t n) { return Cell{TYPE_INTEGER, 0, static_cast<uint32_t>(n), 0}; }
// A refinement's argument: its cell, or none! when the refinement is absent.
Cell arg_or_none(const Cell* c) { return c ? *c : kNone; }

// A word cell keeps its symbol in data2. Loading the word may allocate, so no raw address should
// be held across this call.
uint32_t symbol_of_text(const char* text) { return word::load(text).data2; }

// The value cell of a field of an object-like value (raw), nullptr when the
// object has no such word.
Cell* field(const Cell* object, const char* name) {
  // The sign must be tested before the cast below: a negative result turned into uint32_t would be
  // a huge index.
  int32_t i = _context::find_symbol(object->data1, symbol_of_text(name), true);
  if (i < 0) return nullptr;
  return _context::value_at(object->data1, static_cast<uint32_t>(i));
}

// Accepts nullptr, so what field and find_scheme answer can be tested without a check of its own.
bool object_q(const Cell* c) { return c && TYPE_OF(c) == TYPE_OBJECT; }

// The definition of a scheme in system/schemes, a block of name/definition
// pairs whose names are words compared by their canonical symbols; nullptr
// when it is not there. Raw address.
const Cell* find_scheme(uint32_t name_symbol) {
  Cell* schemes = error::system_member({"schemes"});
  if (!schemes || TYPE_OF(schemes) != TYPE_BLOCK) return nullptr;
  uint32_t node = schemes->data2;
  uint32_t n = series_length(node);
  uint32_t canonical = symbol::canonical(name_symbol);
  // Starts at the block's own index and steps over whole pairs. A last name without a definition
  // is ignored: with index 0 and n = 5 the names at 0 and 2 are tested and the cell at 4 is not.
  for (uint32_t i = schemes->data1; i + 1 < n; i += 2) {
    HeldPtr<const Cell> name = series_head_cell(node) + i;
    // A cell in name position that is no word is passed over, and the first match wins when a name
    // occurs twice.
    if (word::any_word_q(TYPE_OF(name)) && symbol::canonical(name->data2) == canonical) return name + 1;
  }
  return nullptr;
}

// The cells of an action's frame handed to the actor, then the call.
Cell* forward(const Cell* port, uint32_t action, std::initializer_list<Cell> cells) {
  // The frame is a local array that lives until call_actor returns. It is one cell longer than the
  // list: poke hands over an index and a value, so the actor's function gets three cells.
  std::vector<Cell> frame;
  frame.reserve(cells.size() + 1);
  frame.push_back(*port);
  frame.insert(frame.end(), cells.begin(), cells.end());
  return call_actor(port, action, frame.data(), static_cast<uint32_t>(frame.size()));
}

// The simple actions read their arguments from the frame and leave the
// result in its base cell.
void forward_simple(uint32_t action, bool with_argument) {
  Cell* base = stack::arguments();
  Cell port = base[0];
  // base[1] is read only when with_argument is set, as at and skip do; the other simple actions
  // hand over the port alone.
  Cell* made = with_argument ? forward(&port, action, {base[1]}) : forward(&port, action, {});
  stack::set_last(made);
}

// The /part, /dup and like counts the action entries have already turned
// into integers: below 0 (or 1 for /dup) the refinement was not given.
Cell count_or_none(int32_t n, int32_t absent_below) {
  // Zero is a real count: with absent_below 0, n = 0 gives the integer 0 and n = -1 gives none!.
  return n < absent_below ? kNone : integer_cell(n);
}

// ---------------------------------------------------------------------------
// Handlers.

Cell* make(Cell* type, Cell* spec) {
  // The new port is on the stack beyond the arguments, so it is copied over the type argument, and
  // that cell is the answer.
  Cell* made = make_from_spec(spec);
  *type = *made;
  return type;
}

int32_t mold(Cell* value, Cell* buffer, MoldFlags flags, Cell* part, int32_t limit, int32_t indent) {
  return object::mold_as(value, buffer, "make port! [", flags, part, limit, indent);
}

// The same text as mold with no flags set and no indentation.
int32_t form(Cell* value, Cell* buffer, Cell* part, int32_t limit) { return mold(value, buffer, {}, part, limit, 0); }

// The cells after the port are the value, /part and its count, /only, /dup and its count. A dup of
// 1 means not given, so an explicit /dup 1 looks the same to the actor; with part = -1 and dup = 3
// it sees false, none!, only, true, 3 after the value.
Cell* insert_like(uint32_t action, Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
  return forward(series, action,
                 {*value, flag(part >= 0), count_or_none(part, 0), flag(only), flag(dup != 1),
                  dup != 1 ? integer_cell(dup) : kNone});
}

// Serves two actions; the append flag only decides which of the actor's functions is called.
Cell* insert(Cell* series, Cell* value, int32_t part, bool only, int32_t dup, bool append) {
  return insert_like(append ? ACT_APPEND : ACT_INSERT, series, value, part, only, dup);
}

void at() { forward_simple(ACT_AT, true); }
void back() { forward_simple(ACT_BACK, false); }
void head() { forward_simple(ACT_HEAD, false); }
void head_q() { forward_simple(ACT_HEAD_Q, false); }
void index_q() { forward_simple(ACT_INDEX_Q, false); }
void next() { forward_simple(ACT_NEXT, false); }
void skip() { forward_simple(ACT_SKIP, true); }
void tail() { forward_simple(ACT_TAIL, false); }
void tail_q() { forward_simple(ACT_TAIL_Q, false); }

// Lays its cells out as insert_like does, so the two must be kept in step if the meaning of part
// or dup changes.
Cell* change(Cell* series, Cell* value, int32_t part, bool only, int32_t dup) {
  return forward(series, ACT_CHANGE,
                 {*value, flag(part >= 0), count_or_none(part, 0), flag(only), flag(dup != 1),
                  dup != 1 ? integer_cell(dup) : kNone});
}

Cell* clear(Cell* port) { return forward(port, ACT_CLEAR, {}); }

// The unnamed second cell is not used, which is why read and write can pass nullptr for it. The
// answer is the cell pushed by call_actor.
Cell* copy(Cell* value, Cell*, Cell* part, bool deep, Cell* types) {
  return forward(value, ACT_COPY, {flag(part), arg_or_none(part), flag(deep), flag(types), arg_or_none(types)});
}

// part, with and skip are pointers that serve twice, first as the refinement's logic! and then as
// its argument. The order of the cells is what the actor's function relies on, so a cell added in
// the middle would shift all that follow.
Cell* find(Cell* series, Cell* value, const FindOptions& o) {
  return forward(series, ACT_FIND,
                 {*value, flag(o.part), arg_or_none(o.part), flag(o.only), flag(o.case_sensitive), flag(o.same),
                  flag(o.any), flag(o.with), arg_or_none(o.with), flag(o.skip), arg_or_none(o.skip), flag(o.last),
                  flag(o.reverse), flag(o.tail), flag(o.match)});
}

// The actor's answer must be an integer!; none! answers none.
int32_t length_q(Cell* series) {
  Cell* n = forward(series, ACT_LENGTH_Q, {});
  // -1 carries the answer none! through the integer result, so an actor that answers the integer
  // -1 cannot be told apart from it.
  if (TYPE_OF(n) == TYPE_NONE) return -1;
  if (TYPE_OF(n) != TYPE_INTEGER)
    fire(ErrorCategory::kScript, "expect-val", datatype_cell(TYPE_INTEGER), datatype_cell(TYPE_OF(n)));
  return integer::get(n);
}

// The origin's actor does the work; the target is handed over as a plain argument, even if it is a
// port with an actor of its own.
Cell* move(Cell* origin, Cell* target, Cell* part) {
  return forward(origin, ACT_MOVE, {*target, flag(part), arg_or_none(part)});
}

// The ready-made integer index is ignored and the index cell passed on, so the actor sees the
// index as it was given.
Cell* pick(Cell* series, int32_t, Cell* index) { return forward(series, ACT_PICK, {*index}); }

// The frame has the index before the value, the reverse of this handler's parameters.
Cell* poke(Cell* series, int32_t, Cell* value, Cell* index) {
  return forward(series, ACT_POKE, {*index, *value});
}

Cell* put(Cell* series, Cell* key, Cell* value, bool case_sensitive) {
  return forward(series, ACT_PUT, {*key, *value, flag(case_sensitive)});
}

Cell* remove(Cell* series, Cell* part, Cell* key) {
  return forward(series, ACT_REMOVE, {flag(part), arg_or_none(part), flag(key), arg_or_none(key)});
}

Cell* reverse(Cell* series, Cell* part, Cell* skip) {
  return forward(series, ACT_REVERSE, {flag(part), arg_or_none(part), flag(skip), arg_or_none(skip)});
}

// The same order as find up to /reverse, but without the cells for /tail and /match.
Cell* select(Cell* series, Cell* value, const FindOptions& o) {
  return forward(series, ACT_SELECT,
                 {*value, flag(o.part), arg_or_none(o.part), flag(o.only), flag(o.case_sensitive), flag(o.same),
                  flag(o.any), flag(o.with), arg_or_none(o.with), flag(o.skip), arg_or_none(o.skip), flag(o.last),
                  flag(o.reverse)});
}

// /skip, /compare and /part take two cells each and the other four one, so the actor's function
// gets ten cells after the port.
Cell* sort(Cell* series, const SortOptions& o) {
  return forward(series, ACT_SORT,
                 {flag(o.case_sensitive), flag(o.skip), arg_or_none(o.skip), flag(o.comparator),
                  arg_or_none(o.comparator), flag(o.part), arg_or_none(o.part), flag(o.all), flag(o.reverse),
                  flag(o.stable)});
}

Cell* swap(Cell* series1, Cell* series2) { return forward(series1, ACT_SWAP, {*series2}); }

Cell* take(Cell* series, Cell* part, bool deep, bool last) {
  return forward(series, ACT_TAKE, {flag(part), arg_or_none(part), flag(deep), flag(last)});
}

Cell* trim(Cell* series, const TrimOptions& o) {
  return forward(series, ACT_TRIM,
                 {flag(o.head), flag(o.tail), flag(o.auto_), flag(o.lines), flag(o.all), flag(o.with),
                  arg_or_none(o.with)});
}

Cell* create(Cell* port) { return forward(port, ACT_CREATE, {}); }
Cell* close(Cell* port) { return forward(port, ACT_CLOSE, {}); }
Cell* delete_(Cell* port) { return forward(port, ACT_DELETE, {}); }
Cell* query(Cell* port) { return forward(port, ACT_QUERY, {}); }
Cell* update(Cell* port) { return forward(port, ACT_UPDATE, {}); }

Cell* modify(Cell* target, Cell* field_word, Cell* value, bool case_sensitive) {
  return forward(target, ACT_MODIFY, {*field_word, *value, flag(case_sensitive)});
}

// Only /allow has an argument; a null allow gives false and none!, which is how read and write
// call it.
Cell* open(Cell* port, bool new_, bool read, bool write, bool seek, Cell* allow) {
  return forward(port, ACT_OPEN, {flag(new_), flag(read), flag(write), flag(seek), flag(allow), arg_or_none(allow)});
}

Cell* rename(Cell* from, Cell* to) { return forward(from, ACT_RENAME, {*to}); }

// open (with /seek when given), copy (with /part), close: the answer is
// copy's.
Cell* read(Cell* source, Cell* part, Cell* seek, bool, bool, bool, Cell*) {
  // A copy on the stack serves all three calls, so they do not depend on the caller's argument
  // cell.
  Cell* port = stack::push_copy(source);
  open(port, false, false, false, seek != nullptr, nullptr);
  Cell* data = copy(port, nullptr, part, false, nullptr);
  // What close answers is dropped. data points to the cell pushed for copy's result before close
  // was called.
  close(port);
  return data;
}

// open/write (with /seek when given), insert of the data (with /part when
// its length is an integer!), copy, close: the answer is copy's.
Cell* write(Cell* destination, Cell* data, bool, bool, bool, bool, Cell* part, Cell* seek, Cell*, Cell*) {
  Cell* port = stack::push_copy(destination);
  Cell* value = stack::push_copy(data);
  open(port, false, false, true, seek != nullptr, nullptr);
  // -1 stands for no /part. A part of another type, or a negative integer, also ends up as not
  // given in the insert below.
  int32_t count = part && TYPE_OF(part) == TYPE_INTEGER ? integer::get(part) : -1;
  forward(port, ACT_INSERT,
          {*value, flag(count >= 0), count >= 0 ? integer_cell(count) : kNone, flag(false), flag(false), kNone});
  // The answer is fetched before close, while the actor still has the port open.
  Cell* answer = copy(port, nullptr, nullptr, false, nullptr);
  close(port);
  return answer;
}

// A handle! actor answers the actions from 25 on from its own table.
bool handle_actor_lookup(const Cell* port, uint32_t action, Handler* out) {
  // Answering false means that this port has no handle! actor and the ordinary handlers apply;
  // true means the lookup has decided, even when *out is nullptr.
  Cell* actor = field(port, "actor");
  if (!actor || TYPE_OF(actor) != TYPE_HANDLE) return false;
  const auto* table = static_cast<const Handler*>(handle_pointer(static_cast<int32_t>(actor->data3)));
  // The subtraction is unsigned, so one bound check covers both ends: action 25 gives 0, 62 gives
  // 37, the last entry, and 24 wraps to 4294967295 and is refused.
  uint32_t at = action - ACT_APPEND;
  *out = table && at < kNativeTableSize ? table[at] : nullptr;
  return true;
}

}  // namespace

Cell* get_actor(const Cell* port) {
  Cell* actor = field(port, "actor");
  // A missing actor and a handle! actor are both refused, so call_actor works only with actors
  // that are objects.
  if (!object_q(actor)) fire(ErrorCategory::kAccess, "invalid-port");
  return actor;
}

Cell* call_actor(const Cell* port, uint32_t action, const Cell* cells, uint32_t count) {
  // The action's word is made before anything is read raw: making it may
  // allocate.
  Cell name = word::load(kActionInfo[action].word);
  Cell* actor = get_actor(port);
  int32_t i = _context::find_symbol(actor->data1, name.data2, true);
  Cell* fn = i < 0 ? nullptr : _context::value_at(actor->data1, static_cast<uint32_t>(i));
  if (!fn || TYPE_OF(fn) != TYPE_FUNCTION) fire(ErrorCategory::kAccess, "no-port-action");
  // fn is a raw address inside the actor's context and the call may allocate, so the function cell
  // is taken by value.
  Cell function = *fn;
  // Reserved before the call, so the answer lies below anything the function pushes.
  Cell* result = stack::push_new_cell();
  eval_hooks::call_function_frame(&function, cells, count, &name, result);
  return result;
}

Cell* make_from_spec(Cell* spec_in) {
  // Remembers where the spec copy will lie; the finished port replaces it there, and the working
  // cells above are dropped.
  uint32_t slot = stack::top_index();
  Cell* spec = stack::push_copy(spec_in);
  // The spec object: an object! as it is, anything else extends a copy of
  // system/standard/url-parts.
  if (TYPE_OF(spec) != TYPE_OBJECT) {
    Cell* parts = error::system_member({"standard", "url-parts"});
    if (!object_q(parts)) fire(ErrorCategory::kInternal, "not-done");
    Cell* made = stack::push_copy(parts);
    object::make(made, spec);
    *spec = *made;
  }
  uint32_t spec_ctx = spec->data1;
  // The scheme is found by position, not by name: the first value of the spec must be a word!. The
  // count is tested first because an empty object has no value 0.
  Cell* first = _context::word_count(spec_ctx) ? _context::value_at(spec_ctx, 0) : nullptr;
  if (!first || TYPE_OF(first) != TYPE_WORD) fire(ErrorCategory::kAccess, "no-scheme", *spec);
  Cell scheme_word = *first;
  // The port: a copy of system/standard/port.
  Cell* prototype = error::system_member({"standard", "port"});
  if (!object_q(prototype)) fire(ErrorCategory::kInternal, "not-done");
  Cell* port = stack::push_copy(prototype);
  // Only a copy of the prototype's cell is retyped. Clearing data3 detaches it from the
  // prototype's hooks node.
  port->header = TYPE_PORT;
  port->data3 = 0;
  // Gives the port a context of its own; otherwise the fields filled below would be written into
  // system/standard/port. The self cell is set only after this, so that it holds the final type
  // and context.
  _context::duplicate(port);
  *_context::self_cell(port->data1) = *port;
  if (Cell* f = field(port, "spec")) *f = *spec;
  if (Cell* f = field(port, "scheme")) *f = scheme_word;
  // The scheme and its actor.
  const Cell* found = find_scheme(scheme_word.data2);
  if (!object_q(found)) fire(ErrorCategory::kAccess, "unknown-scheme", *spec);
  Cell scheme = *found;
  Cell* actor = field(&scheme, "actor");
  // Both kinds of actor are accepted here: an object! is later used by call_actor, a handle! by
  // handle_actor_lookup.
  if (!actor || (TYPE_OF(actor) != TYPE_OBJECT && TYPE_OF(actor) != TYPE_HANDLE))
    fire(ErrorCategory::kAccess, "invalid-actor", *spec);
  // Copied first because field loads a word, which may allocate and leave the raw address stale.
  Cell actor_value = *actor;
  if (Cell* f = field(port, "actor")) *f = actor_value;
  *stack::at(slot) = *port;
  // Leaves just the port. With slot 10 and the spec, the extended parts and the port at 10 to 12,
  // the top is 13, so 2 cells go.
  stack::drop_cells(stack::top_index() - slot - 1);
  return stack::at(slot);
}

void init() {
  datatype::register_type(TYPE_PORT, TYPE_OBJECT, "port!", {
      own<ACT_MAKE>(make), own<ACT_FORM>(form), own<ACT_MOLD>(mold),
      own<ACT_APPEND>(insert), own<ACT_AT>(at), own<ACT_BACK>(back), own<ACT_CHANGE>(change),
      own<ACT_CLEAR>(clear), own<ACT_COPY>(copy), own<ACT_FIND>(find), own<ACT_HEAD>(head),
      own<ACT_HEAD_Q>(head_q), own<ACT_INDEX_Q>(index_q), own<ACT_INSERT>(insert), own<ACT_LENGTH_Q>(length_q),
      own<ACT_MOVE>(move), own<ACT_NEXT>(next), own<ACT_PICK>(pick), own<ACT_POKE>(poke), own<ACT_PUT>(put),
      own<ACT_REMOVE>(remove), own<ACT_REVERSE>(reverse), own<ACT_SELECT>(select), own<ACT_SORT>(sort),
      own<ACT_SKIP>(skip), own<ACT_SWAP>(swap), own<ACT_TAIL>(tail), own<ACT_TAIL_Q>(tail_q),
      own<ACT_TAKE>(take), own<ACT_TRIM>(trim), own<ACT_CREATE>(create), own<ACT_CLOSE>(close),
      own<ACT_DELETE>(delete_), own<ACT_MODIFY>(modify), own<ACT_OPEN>(open), own<ACT_QUERY>(query),
      own<ACT_READ>(read), own<ACT_RENAME>(rename), own<ACT_UPDATE>(update), own<ACT_WRITE>(write),
  });
  // The handlers registered above end in get_actor, which refuses a handle!; this lookup is how
  // ports with such actors are served.
  set_port_actor_lookup(handle_actor_lookup);
}

}  // namespace kiv::port
