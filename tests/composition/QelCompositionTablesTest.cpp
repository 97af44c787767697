// The composition's tables agree with one another: ports, types, cables, claims, chains,
// locks and published inputs.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "composition/QelCompositionTables.h"

using namespace QelCompositionTables;

// A JSON text exported by the composition under its C name. The tables header is not used to reach
// it, so it is declared here.
extern "C" const char *QelComposition8QQEZo__moduleDetails;

namespace {

std::set<unsigned> chainNodes(const Trigger &trigger)
{
    std::set<unsigned> nodesOfChains;
    for (unsigned c = 0; c < trigger.chainCount; ++c)
        for (unsigned i = 0; i < trigger.chains[c].nodeCount; ++i)
            nodesOfChains.insert(trigger.chains[c].nodes[i]);
    return nodesOfChains;
}

// The nodes that the trigger locks for its event, as a set, so that they can be compared and
// searched without regard to their order in the table.
std::set<unsigned> claimOf(const Trigger &trigger)
{
    return std::set<unsigned>(trigger.claimed, trigger.claimed + trigger.claimedCount);
}

// The nodes whose outputs can carry an event in the trigger's event: those with an event-passing
// or door input that the event reaches (an event at a wall alone never leaves the node).
std::set<unsigned> nodesEmittingEvents(const Trigger &trigger)
{
    // Pairs of node and input port that the event has arrived at, starting from the trigger's own
    // deliveries.
    std::set<std::pair<unsigned, unsigned>> reached;
    for (unsigned d = 0; d < trigger.deliveryCount; ++d)
        reached.insert({trigger.deliveries[d].toNode, trigger.deliveries[d].toPort});
    // A fire of published inputs marks the input ports of the PublishedInputs node directly and
    // not through a delivery, so they are added here. Counting starts at 1, as port 0 is the
    // refresh port on every node.
    if (trigger.kind == TriggerKind::PublishedInputs)
        for (unsigned p = 1; p <= PublishedInputCount; ++p)
            reached.insert({PublishedInputs, p});
    std::set<unsigned> emitting;
    // Repeats until a pass adds no node. The set of emitting nodes only grows and cannot exceed
    // the number of nodes, so the loop ends even if the cables form a circle.
    for (bool grew = true; grew;)
    {
        grew = false;
        // Walks a copy, so inputs found during this pass wait for the next one.
        for (auto [n, p] : std::set<std::pair<unsigned, unsigned>>(reached))
        {
            // The wall test comes first, so that a wall input doesn't put its node into the set. A
            // node that is already in it has had its cables followed and is passed over.
            if (port(n, p).role == Role::Wall || !emitting.insert(n).second)
                continue;
            grew = true;
            // Once a node emits, all of its cables count as carrying the event, whichever input
            // was reached. The result says where an event can go, not where it goes each time.
            for (unsigned q = 0; q < nodes[n].portCount; ++q)
                for (unsigned k = 0; k < port(n, q).cableCount; ++k)
                {
                    const Cable &cable = cables[port(n, q).firstCable + k];
                    reached.insert({cable.toNode, cable.toPort});
                }
        }
    }
    return emitting;
}

}  // namespace

// The engine finds a port by adding its number to the node's first port, so the ports of all nodes
// must lie back to back in one array, in the order of the nodes.
TEST(CompositionTables, NodesAndPortsAreNumberedInDeclarationOrder)
{
    unsigned next = 0, stateful = 0;
    for (unsigned n = 0; n < NodeCount; ++n)
    {
        // The running sum of the port counts so far is where this node must begin. A gap or an
        // overlap shows at the first node after it.
        EXPECT_EQ(nodes[n].firstPort, next) << nodes[n].identifier;
        next += nodes[n].portCount;
        stateful += nodes[n].stateful;
        // Port 0 is the refresh port on each node and carries events only, so a node's own inputs
        // and outputs start at port 1.
        EXPECT_STREQ(port(n, 0).name, "refresh") << nodes[n].identifier;
        EXPECT_EQ(port(n, 0).typeIndex, TypeEventOnly);
        for (unsigned p = 0; p < nodes[n].portCount; ++p)
        {
            const Port &decl = port(n, p);
            // The identifier joins node and port with a colon, as in "ChangeSpeed:time". The
            // trigger table and the telemetry use the same form.
            EXPECT_EQ(std::string(decl.identifier), std::string(nodes[n].identifier) + ":" + decl.name);
            // Outputs get their values by running, and event-only ports have none, so neither may
            // carry an initial value.
            if (decl.role == Role::Output || decl.typeIndex == TypeEventOnly)
                EXPECT_STREQ(decl.initialValue, "");
        }
    }
    // The sum after the last node must be the whole array, so no port is left without a node.
    EXPECT_EQ(next, PortCount);
    EXPECT_EQ(stateful, 21u);
    std::set<std::string> identifiers;
    // A set drops repeats, so its size only equals the number of ports if all the names differ.
    for (const Port &decl : ports)
        identifiers.insert(decl.identifier);
    EXPECT_EQ(identifiers.size(), PortCount) << "port identifiers never repeat";
}

// The flag on the ports and the list of triggers are two separate statements of the same fact.
// They are compared as sets, so a port missing on either side fails.
TEST(CompositionTables, TriggerPortsAreTheSixOfTheTriggerTable)
{
    std::set<std::string> fromPorts, fromTriggers;
    for (unsigned n = 0; n < NodeCount; ++n)
        for (unsigned p = 0; p < nodes[n].portCount; ++p)
            if (port(n, p).isTrigger)
                fromPorts.insert(port(n, p).identifier);
    for (const Trigger &trigger : triggers)
    {
        fromTriggers.insert(trigger.identifier);
        // The trigger's node and port numbers must lead back to the port it names, or a fire would
        // be written to a different port.
        EXPECT_STREQ(port(trigger.node, trigger.port).identifier, trigger.identifier);
    }
    EXPECT_EQ(fromPorts, fromTriggers);
    EXPECT_EQ(fromPorts.size(), 6u);
}

// Picks one or more ports for the sizes that matter and follows each from its identifier to its
// type. The size belongs to the type, so a wrong type index shows here as a wrong size.
TEST(CompositionTables, BufferSizesFollowTheTypeTable)
{
    struct Case
    {
        const char *port;
        unsigned size;
    } cases[] = {
        {"PublishedInputs:Color", 16},
        {"PublishedInputs:ColorOut", 16},
        {"MakeSupershape5:angle", 64},
        {"MakeSupershape5:radius", 64},
        {"MakeSupershape5:transform", 160},
        {"ChangeWindowSize_Driver:unit", 4},
        {"RenderSceneToImage2:multisampling", 4},
        {"FireOnDisplayRefresh_Driver:requestedFrame", 8},
        {"PublishedOutputs:gather", 0},
    };
    for (const Case &c : cases)
    {
        // Searches by identifier and not by number, so the cases stay valid when nodes or ports
        // are renumbered.
        const Port *found = std::find_if(std::begin(ports), std::end(ports),
                                         [&](const Port &p) { return std::string(p.identifier) == c.port; });
        // Stops the test before the dereference below if the name is not found, as the end pointer
        // must not be read.
        ASSERT_NE(found, std::end(ports)) << c.port;
        EXPECT_EQ(types[found->typeIndex].size, c.size) << c.port;
    }
}

// Values are handed along a cable without conversion between port types, so both ends must have
// the same type, and the direction must be from an output to an input.
TEST(CompositionTables, CablesJoinOutputsToInputsOfTheSameType)
{
    for (unsigned i = 0; i < cableCount; ++i)
    {
        const Cable &cable = cables[i];
        const Port &from = port(cable.fromNode, cable.fromPort);
        const Port &to = port(cable.toNode, cable.toPort);
        EXPECT_EQ(from.role, Role::Output) << from.identifier;
        EXPECT_NE(to.role, Role::Output) << to.identifier;
        EXPECT_EQ(from.typeIndex, to.typeIndex) << from.identifier << " -> " << to.identifier;
        // An output stores only its first cable and a count. Each cable must therefore lie inside
        // the range of the output it comes from: with firstCable 4 and cableCount 3 that is 4, 5
        // or 6.
        EXPECT_GE(i, from.firstCable);
        EXPECT_LT(i, from.firstCable + from.cableCount) << from.identifier << " lists its cables together";
    }
    // Every cable lies in its output's range, so if the ranges add up to exactly the number of
    // cables, none of them overlap or reach past the end.
    unsigned listed = 0;
    for (const Port &decl : ports)
        listed += decl.cableCount;
    EXPECT_EQ(listed, cableCount);
}

// A node that is claimed but not unlocked would stay locked and block later events, while one
// unlocked twice could be taken from an event that had claimed it in the meantime.
TEST(CompositionTables, EveryClaimedNodeIsUnlockedExactlyOnce)
{
    for (const Trigger &trigger : triggers)
    {
        if (trigger.kind == TriggerKind::Manual)
        {
            // A manual trigger runs no chains, so there is no chain to hand nodes to and nothing
            // to count.
            EXPECT_EQ(trigger.chainCount, 0u);
            continue;
        }
        // The worker unlocks the trigger's node; each chain unlocks the nodes it runs.
        std::map<unsigned, int> unlocks;
        unlocks[trigger.node]++;
        for (unsigned c = 0; c < trigger.chainCount; ++c)
            for (unsigned i = 0; i < trigger.chains[c].nodeCount; ++i)
                unlocks[trigger.chains[c].nodes[i]]++;
        std::set<unsigned> unlocked;
        // Counts are checked one by one first, because the comparison of sets below would hide a
        // second unlock.
        for (auto [node, count] : unlocks)
        {
            EXPECT_EQ(count, 1) << trigger.identifier << " node " << node;
            unlocked.insert(node);
        }
        // Equal in both directions: no claimed node is forgotten, and none is unlocked that the
        // trigger never claimed.
        EXPECT_EQ(unlocked, claimOf(trigger)) << trigger.identifier;
    }
}

// Follows each chain node by node and works out which nodes are held while that node passes on its
// outputs. Every input it writes must belong to one of them, or another thread could use the input
// at the same time.
TEST(CompositionTables, ChainsLockOnlyClaimedNodesAndHoldWhatTheyWrite)
{
    for (const Trigger &trigger : triggers)
    {
        const std::set<unsigned> claim = claimOf(trigger);
        const std::set<unsigned> emitting = nodesEmittingEvents(trigger);
        for (unsigned c = 0; c < trigger.chainCount; ++c)
        {
            const Chain &chain = trigger.chains[c];
            for (unsigned i = 0; i < chain.nodeCount; ++i)
            {
                // While a node transmits, the next node of the chain is held. After the last one
                // it is the chain's single lock node or its fan-out. For a chain A, B that then
                // locks C, A transmits with B held and B with C held.
                std::set<unsigned> held;
                if (i + 1 < chain.nodeCount)
                    held.insert(chain.nodes[i + 1]);
                else if (chain.thenLocks == LockKind::Node)
                    held.insert(chain.lockNode);
                else if (chain.thenLocks == LockKind::FanOut)
                    held.insert(chain.fanOut, chain.fanOut + chain.fanOutCount);
                // A lock on a node outside the claim could belong to another event at that moment.
                for (unsigned node : held)
                    EXPECT_TRUE(claim.count(node)) << trigger.identifier << " chain " << c;
                // Every port this node's transmit step writes for this event is held.
                const unsigned n = chain.nodes[i];
                for (unsigned p = 0; p < nodes[n].portCount; ++p)
                {
                    const Port &decl = port(n, p);
                    for (unsigned k = 0; k < decl.cableCount; ++k)
                    {
                        const Cable &cable = cables[decl.firstCable + k];
                        // Only nodes that can pass on this event are checked. A node reached at a
                        // wall alone writes nothing through its cables for this event.
                        if (emitting.count(n))
                            EXPECT_TRUE(held.count(cable.toNode)) << trigger.identifier << ": " << decl.identifier
                                                                  << " writes node " << int(cable.toNode);
                    }
                }
                if (chain.nodes[i] == PublishedInputs)
                {
                    // Here every consumer of every published input must be held, whichever inputs
                    // are fired, because the table of chains is fixed and the choice of inputs
                    // comes with the fire.
                    for (const PublishedInput &input : publishedInputs)
                        for (unsigned k = 0; k < input.consumerCount; ++k)
                            EXPECT_TRUE(held.count(input.consumers[k].toNode));
                }
            }
        }
    }
}

// Checks the shape of the waiting: each chain waits only for real chains other than itself, one
// chain runs inline, and the last chain comes after all others, so that the event can be reported
// finished from there.
TEST(CompositionTables, ChainsWaitForExistingChainsAndEndWithPublishedOutputs)
{
    for (const Trigger &trigger : triggers)
    {
        if (!trigger.chainCount)
            continue;
        std::map<unsigned, int> scheduledBy;
        for (unsigned c = 0; c < trigger.chainCount; ++c)
        {
            const Chain &chain = trigger.chains[c];
            for (unsigned u = 0; u < chain.upstreamCount; ++u)
            {
                EXPECT_LT(chain.upstream[u], trigger.chainCount) << trigger.identifier << " chain " << c;
                EXPECT_NE(chain.upstream[u], c);
            }
            // The inline chain is the only one without a worker function of its own. All others
            // need one to be scheduled.
            const bool isInline = c == trigger.inlineChain;
            EXPECT_EQ(chain.worker == nullptr, isInline) << trigger.identifier << " chain " << c;
            // Zero or more is the index of the chain that schedules this one. Negative values are
            // the named cases of ScheduledBy.
            if (chain.scheduledBy >= 0)
            {
                // A chain scheduled by another chain's worker waits for it.
                const uint8_t *end = chain.upstream + chain.upstreamCount;
                EXPECT_NE(std::find(chain.upstream, end, chain.scheduledBy), end)
                    << trigger.identifier << " chain " << c;
            }
            // Scheduled before any chain has run, so there is nothing it may wait for.
            if (chain.scheduledBy == static_cast<int8_t>(ScheduledBy::TriggerBefore))
                EXPECT_EQ(chain.upstreamCount, 0);
        }
        // The inline chain runs directly, so a wait for another chain would hold up the code that
        // calls it.
        EXPECT_EQ(trigger.chains[trigger.inlineChain].upstreamCount, 0);
        // The last chain runs PublishedOutputs and waits, directly or not, for every other chain.
        const unsigned last = trigger.chainCount - 1;
        ASSERT_EQ(trigger.chains[last].nodeCount, 1);
        EXPECT_EQ(trigger.chains[last].nodes[0], PublishedOutputs);
        // Walks backwards from the last chain along the upstream lists. A chain enters the work
        // list only the first time it is met, so shared upstream chains are handled once and the
        // walk ends.
        std::set<unsigned> reached{last};
        std::vector<unsigned> work{last};
        while (!work.empty())
        {
            unsigned c = work.back();
            work.pop_back();
            for (unsigned u = 0; u < trigger.chains[c].upstreamCount; ++u)
                if (reached.insert(trigger.chains[c].upstream[u]).second)
                    work.push_back(trigger.chains[c].upstream[u]);
        }
        // If all chains were met, none can still be running when the last one starts. A chain that
        // nobody waits for would make the number too small.
        EXPECT_EQ(reached.size(), trigger.chainCount) << trigger.identifier;
    }
}

// A delivery is a write from the trigger's port into another node, so its target must be an input
// and its node must be locked by the trigger's claim.
TEST(CompositionTables, DeliveriesReachClaimedInputsOfTheTriggersType)
{
    for (const Trigger &trigger : triggers)
    {
        const unsigned type = port(trigger.node, trigger.port).typeIndex;
        for (unsigned d = 0; d < trigger.deliveryCount; ++d)
        {
            const Delivery &delivery = trigger.deliveries[d];
            const Port &to = port(delivery.toNode, delivery.toPort);
            EXPECT_NE(to.role, Role::Output);
            EXPECT_TRUE(claimOf(trigger).count(delivery.toNode));
            // Only deliveries that carry data need the trigger's type. For the other kinds no
            // value has to fit the target port.
            if (delivery.kind == CableKind::Data)
                EXPECT_EQ(to.typeIndex, type) << to.identifier;
        }
    }
    // Trigger 0 is the display refresh. Its number of deliveries and the first and last target are
    // pinned, so a reordered or shortened list is noticed.
    const Trigger &frame = triggers[0];
    ASSERT_EQ(frame.deliveryCount, 13);
    EXPECT_STREQ(port(frame.deliveries[0].toNode, frame.deliveries[0].toPort).identifier, "ChangeSpeed:time");
    EXPECT_STREQ(port(frame.deliveries[12].toNode, frame.deliveries[12].toPort).identifier,
                 "AllowFirstValue_Driver5:value");
}

TEST(CompositionTables, PublishedInputsMatchTheirPortsAndCables)
{
    // In table order, which is not the alphabetical order checked further down.
    const char *names[] = {"Lobes", "Exponent",  "ShowThirdEdge", "NoiseSpeed", "NoiseScale",
                           "Color", "LineWidth", "Scale",         "Rows",       "Columns"};
    for (unsigned i = 0; i < PublishedInputCount; ++i)
    {
        const PublishedInput &input = publishedInputs[i];
        EXPECT_STREQ(input.name, names[i]);
        EXPECT_STREQ(port(PublishedInputs, input.port).name, input.name);
        // The outputs repeat the inputs ten ports further on: an input at port 3 has its "Out"
        // port at 13. The engine's tables depend on this distance, as the cables hang on the
        // output.
        EXPECT_EQ(std::string(port(PublishedInputs, input.port + 10).name), std::string(input.name) + "Out");
        EXPECT_STREQ(types[port(PublishedInputs, input.port).typeIndex].name, input.typeName);
        const Port &out = port(PublishedInputs, input.port + 10);
        // Has to hold before the loop, which uses the consumer count to index the output's cables.
        ASSERT_EQ(out.cableCount, input.consumerCount) << input.name;
        for (unsigned k = 0; k < input.consumerCount; ++k)
        {
            // Compared position by position, so the consumer list must follow the cables in order
            // as well as in content.
            EXPECT_EQ(cables[out.firstCable + k].toNode, input.consumers[k].toNode);
            EXPECT_EQ(cables[out.firstCable + k].toPort, input.consumers[k].toPort);
        }
        // The details must be valid JSON; a parse error gives null. The parsed object belongs to
        // the test and is released right after.
        json_object *details = json_tokener_parse(input.details);
        EXPECT_NE(details, nullptr) << input.details;
        json_object_put(details);
    }
    // The alphabetical list holds indices into the table. Each name must be strictly greater than
    // the one before, which also rules out listing an input twice.
    for (unsigned i = 1; i < PublishedInputCount; ++i)
        EXPECT_LT(std::string(publishedInputs[publishedInputsAlphabetical[i - 1]].name),
                  std::string(publishedInputs[publishedInputsAlphabetical[i]].name));
    // Gathers the nodes fed by any published input. A node with several counts once:
    // MakeSupershape5 takes Lobes, Rows and Columns but is one of the fifteen.
    std::set<unsigned> consumers;
    for (const PublishedInput &input : publishedInputs)
        for (unsigned k = 0; k < input.consumerCount; ++k)
            consumers.insert(input.consumers[k].toNode);
    EXPECT_EQ(consumers, std::set<unsigned>(consumerSet, consumerSet + 15));
}

TEST(CompositionTables, ModuleDetailsListThirtyDependenciesInAsciiOrder)
{
    json_object *details = json_tokener_parse(QelComposition8QQEZo__moduleDetails);
    ASSERT_NE(details, nullptr);
    // Both are borrowed from the details object, so only that object is released at the end, after
    // their last use.
    json_object *title = nullptr, *dependencies = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(details, "title", &title));
    EXPECT_STREQ(json_object_get_string(title), "Qel Composition- 8 Q Q E Zo");
    ASSERT_TRUE(json_object_object_get_ex(details, "dependencies", &dependencies));
    ASSERT_EQ(json_object_array_length(dependencies), 30u);
    std::set<std::string> classes;
    // Strictly rising by byte value, so capitals sort before small letters and no entry can appear
    // twice.
    for (size_t i = 1; i < 30; ++i)
        EXPECT_LT(std::string(json_object_get_string(json_object_array_get_idx(dependencies, i - 1))),
                  std::string(json_object_get_string(json_object_array_get_idx(dependencies, i))));
    // Several nodes may share a class, and the set keeps each name once.
    for (const NodeDescription &node : nodes)
        classes.insert(node.className);
    // Starts at index 4, so the first four dependencies are not looked up among the node classes.
    // Each of the others must be the class of at least one node.
    for (size_t i = 4; i < 30; ++i)
        EXPECT_TRUE(classes.count(json_object_get_string(json_object_array_get_idx(dependencies, i))))
            << json_object_get_string(json_object_array_get_idx(dependencies, i));
    json_object_put(details);
}

// The engine works with arrays of fixed size, so each table entry must stay within the limit that
// belongs to it. A larger composition fails here before it could write past the end of one.
TEST(CompositionTables, StayWithinTheEnginesBuffers)
{
    for (const NodeDescription &node : nodes)
    {
        EXPECT_LE(node.portCount, MaxPortsPerNode) << node.identifier;
        unsigned counted = 0;
        for (unsigned p = 0; p < node.portCount; ++p)
        {
            const Port &decl = ports[node.firstPort + p];
            EXPECT_LE(decl.cableCount, MaxCablesPerOutput) << decl.identifier;
            // A type index at or above TypeCount has no size to check and holds nothing to retain.
            if (decl.typeIndex < TypeCount)
            {
                EXPECT_LE(types[decl.typeIndex].size, MaxValueSize) << decl.identifier;
                // Counts the outputs whose type has a retain function, leaving out the trigger
                // ports. The comparison adds 0 or 1 for each port, and the sum for the node is
                // held against its own limit.
                counted += decl.role == Role::Output && !decl.isTrigger && description.portTypes[decl.typeIndex].retain;
            }
        }
        EXPECT_LE(counted, MaxCountedOutputs) << node.identifier;
    }
    for (const Trigger &trigger : triggers)
    {
        EXPECT_LE(trigger.deliveryCount, MaxDeliveries) << trigger.identifier;
        EXPECT_LE(trigger.chainCount, MaxChains) << trigger.identifier;
    }
    // Compares addresses, not contents: the description handed to the engine must point at the
    // very table that was checked above.
    EXPECT_EQ(description.nodes, nodes);
    EXPECT_EQ(description.triggerCount, TriggerCount);
}
