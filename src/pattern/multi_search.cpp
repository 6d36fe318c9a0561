#include "pattern/multi_search.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <string_view>

#include "pattern/bm_walk.h"
#include "pattern/fast_search.h"
#include "pattern/pair_scan.h"

namespace zorafind {
namespace {

bool occurs_at(const bm_pattern& p, const unsigned char* buffer, std::int64_t s) {
    const unsigned char* fold = fold_table(p.fold_case);
    const auto* text = reinterpret_cast<const unsigned char*>(p.text.data());
    for (std::int64_t i = 0; i < p.length; ++i)
        if (fold[buffer[s + i]] != text[i]) return false;
    return true;
}

// How often each byte of printable ASCII follows each other one in C headers
// (a tab counted as a space): floor(log2(count + 1)) over the 104 MB of
// headers in a Debian system's /usr/include, as one digit of PAIR_DIGITS;
// row a - ' ', column b - ' ' for the pair a b.
constexpr const char* PAIR_LOG_COUNT[95] = {
    "mdfc9cfdhbjd9fchhgfedddcdceafgcbfhggggfgdgbdffghgafhgffegcccg8ahcihihghffibehghihchijhhgedcgegb",
    "9a900003975105202110000000513c01076866675704666572687865323041291547b75558024536504763321002130",
    "e6a667567d97c8b788785554537a77944a8b99898967b998949aa877945696374b9aa9988a6aca99a59baa987666463",
    "e15d01250610513368666553740224021533452203023553504367316170030d1748if884g014684b259cb657213010",
    "80411014321130625685654433003010123101421500104231013020200231031631212100011242402550223033100",
    "80521814343233407965543332016500152647661500549621574532431211040766877546107754648838746350000",
    "e14500d49b60a18462020013000708900a9aa9a86a67ab9b96ba9896952138092877788a4814877a778a95745431103",
    "c36644365955d9a67766666455875654487899677944879885798887559484384979998779568888849cc8857465453",
    "bbb769abgge75a97cdcba998a88876545eeecdce9c8acccee6bfdccaf7a7603f5ddgccdbaf89dcdgf8chedebc887407",
    "i5802397eh88gce897433222229i97a669b443423711445f7057445110099a788949858368029565914a63626116793",
    "i6672787bgi5dc8h56553252315798b17cccab997a46aabdc5adbaa6d648841c4eefeddcae6bddddf7dfdcdad783821",
    "d0602015975c7a56aa98665555372a220555557228224364405534211001380a1656536238444453414541624331111",
    "j065375c955767779b9988877720510037766455353545726057654454636109298886755845878c646977847752020",
    "e164344987ca5i459cda898798246ce1197a89686b57b788949aa868825344082bcbbbd99b38baabb6acb89b9592611",
    "g09423366b81a3eadcbaa9a8a86490913989888779368987839987a64444560c3cbcbbbcfc67acbdc8bcbacaa572075",
    "h568332657h3ca8h889665636816ac938b9aa9886a65aa7a928ba786856242272bacbba98b47cbacb59cba8ca466263",
    "f2950639ad67eab8geeddbbbch9c6683199aa9975606a61271435a4881467b5e489887903316453250545822g201687",
    "f39b0377ad65eac9eefcccecbd9ba6a2288898874717b63466598b48710a6b0h4886988347054542748777a25232673",
    "f2950178bd77dbd8eddccecbdb9b75a34b99b8975a08a8779289897a82496b7f4898d8947d28679ab579b8a89122373",
    "d28503268c75dab7cbfabbbacc8a53603787b6854704a4325285583361086a0f1667978047153132436756956000242",
    "e2950217ac54cab9dbaabbaaca9a5391088889864746c5825267587a722a5b3e268777844806a332526768788041641",
    "c28403166b42ca97hdabbbdaaa7952501767677645038442405a47384007690b1555555023015322202644005100130",
    "e29400169c64dac8caabfbaaa989627008778787372586457167777982394a0d2676767547284584624664887011242",
    "d17401248b32c996a9a9a9aaaa7833401667678302018100103436334002480e0556788027220111202734113020131",
    "e2930125ab62da97dabacadaba99538108a9999545068473825c67456008591d1777657319192480604754297141242",
    "e18203158d43c9a7bbbaaaa9ac6741300666666404127701322615d33006580h1946475020140111203233c03000150",
    "f78023164362283c8977764352g17c000a9a99998a579a99939a98887543452c499aaabb7b389b9aa49cbbc75742205",
    "g1542175263554472232111100156300011100100030130100022101000073014343333112112312123330103302060",
    "e75002049220485c898776657531dba0199a99987a679a98939bb8a78561000e39bda9969b66b97da48cdba87531000",
    "g0912336b5907c4c9987666665334f81124333422302427340244631420345233645545345155553507665544317013",
    "e17646b6da84b6a46755444231cb9bc23778766658467685737899657416664b6889989b7a368988929ab9868527225",
    "b2600014462121311121111111312017010111111111153111112111111022051100000024000200100021200001001",
    "50421004612011401010101010102110447575a9470424a653655440400130061abaa8a78a16a898d4cd97766429190",
    "e2a10148aa44c9978aba8b76868854510begfcdf8d9bgge7f8ghgddadc75250e34bce8a85522e8d2c3dcdca55222340",
    "d37001378b52b89779888877878833410ebd9cb97gfbeaccb7bcce879b72360e3d430b332d21d56c40a76d610c31232",
    "d1b16128bd4bb99899b99897898944530fddcgbaee7gegagc8ggheaade24250f2e733c71e806da7f80c8bc656921233",
    "f4701139cc62d8a68bab8a87b7ab56620dcbdhbbdf78cdbdb7dddcbbba56280g3d941e513d20532c70ab7a591a01642",
    "g4940139cd78d9c789a8879786bb77621edgfdeeab8aeeicfeiggafbge73390h6937b6745621cbe58ad876b0e202550",
    "d0610136fa74b9968999779bc79824720dacbeda7f38ebdfb7ccde9a8d22350f3d1a5a241d00c6ae80d56d466001121",
    "f4500027ad53b7a35898547751b955610cac9g99ad47gceec5ddca998654150g49474e203900b58a50c759403131313",
    "d1a100078852a77407854271447765500f69af986c17ab8e81ccca7a3972060e3d138c320a04180b608467344671330",
    "e3600009ac47baa849b97293669944720dfggeef8b58eehhf7dfg8d9c4d4181f2528e6d916506cga606ce6414101332",
    "80200003a5106350150002000021110008468e664a26484a834978330021030c0901160005000208202119000000000",
    "d0810064aa61a7732a442251617835200a8fafa7ae278cb8938aada86762060g16633e016c129195204582024300520",
    "f2800008cd64daa958ca6463b29976510fbccfceeg7afabfc7afdee9bca6160i6ca9aeb48f40433e808c6da01310441",
    "e0820047ba53aa9648a98485737844700fcddgea8e58dc8eg6afcba88642150f3f658d170b03647d30694b720802110",
    "f4600219cc74c8966h99448243a947710fafeggg9e6cd9cfb6dhgfd87b43184g3d666c536834565ea0696d345202440",
    "f1520028ac32b79657652173619923200cfgfbgd8e7efeheh6ggedcda842040h45d757c2671595c2e0d8bca93031230",
    "e17310089b54b8967a997695767844700fbdchdcdf5gecbgd9gdfea88b76260h1e657b33aa08a43d30e9ec860d03330",
    "c0400005892193522554323132572110074858672803b67585774e431001120d152524431400124440453b001000000",
    "f1610138bc53b7aa7a998775768a76700gcddhdccg5afeefe8fegddb9f55160h4e844g057b11336b60086b436204441",
    "f2972029dc75dab86eaa898eb6ab66710fbfcgbdeg5dichdgbeiheabcdd6290h5c4c3f53ce49bb7cc6a6fdba7d51432",
    "g3962188dda5e8bb8bb976a5a8aa77c12gadchd9fg5afcbfd7heee9agf86280h5d6d0d26gc0c684dd0da9a2b5f24760",
    "e1610038694b978549796260815732810cedcfcc6e46fdf9e5eff7a8b684140d23555223391544e1c47da2247200210",
    "c14100588b33a7835acdc5b6b47853800eaa9fab8c4dae9de6aab7668654141f3e331d360b043218503762032004230",
    "b0600007a850858656571162326932510d799b779d35a9baa7ca98475631141c1b045b22bd00361a41c513100101010",
    "f0610016ba64ab968ab99h77a97934620a8cabb97b3b9dc9d89bf777da33171g37297686150a87376385b4763101320",
    "e3600006ab51b57468654241617a55601a8969684c148bc8fc9db9765562060f471427011600100c702512100000320",
    "9052000456308452245c41323253211008654d645710895a524547153592060d251259204500712a300302001221240",
    "8263178470543662abaa9888875066013788c966595577877279777562394d4b575676753a566887726a65646124200",
    "807301152262334484321111000020225211201311002030403214021002821319ab7891640054b1d0a9a7439034340",
    "d2600044ac84a7a510000000105d6662221033302301131010121010300839063202140031001210101310110003350",
    "82202003731145302466113222012601063416402700224313369324101330621211012102022440301320013105000",
    "c16c3108bc94a693eedeabb8a84a84530hfigggffhaeggghhbgigfgdgaa7274h4gfiggggdg9dffgfgbgiiffedbd8320",
    "b3362014475285944221210001334231174655854532557562566544611330179767768757247766726977666421211",
    "g1940069dd74ebc77abc7b77658b8481487899995926979792aa96865249362e5bfhgbdg9faeihh9f9ihieecdf94752",
    "c1830027cd63d9b77bba8695757944832879988769288787829a86755118560d3fad9g9a7ffagaafc5edcf989f72741",
    "f3930089df77eaca88c8778576cb75a239bb99898a6b99aaa69ab787775a350f6heecha8if3hgfbid9fdiec7bd56661",
    "i7a42279ffb4fcebacdaaa9686edb7b76bbbbba89d5cabacb6bbb8aa5569592g6fcbfjbcbga6ebafb8ffcfbaec65553",
    "k8cc00cbifb6gdfd9bbc87a675dfd8d85ccccccbad7bccccd7cddbba769a594h8gdiigjfbe9bggidffjiibffhf88887",
    "h2868178dc73dac78a9a76a5a59ab7912989888669469888869a97885338460e5faadff97j25fbfhd5gefg996d34233",
    "g59520a8de85dddc5aa9888776bb95a43b9a99978b47aadaa5cbb8974279360e5d8c8h9bef66ecgdb6efedc76994651",
    "g6d20088ed73dbc7888754b1369b96e35a89899669178899a3caa6864316060e7h88bja87g29acaf95dcec885a44650",
    "d2720027bd37daa86ada6392968a75a446788763462267768267856250055a2e3ffhhghh786bggkhfbfih8f9d6g2250",
    "b04000459a54b47117921111114632702448465546036342906661432223060909394e531806375a80486b812120020",
    "e4820068dh84g8c75a876160609b8483398aaaa97b468a99959ba8893436263i4bbc9g888e37a8c9968dbb8b7764740",
    "g5970079fd84ebdd69b8647481ccc7a47abcaaaa8b489abab7bdbac89347362h5hdbficdeh6ahaahd5bffgeb8fa5350",
    "g4850078de86daed69a9888281bb83a44baa9a988b69999aa6abaa985648172e5hfbdha99f3beeafh89ebeb88a54350",
    "i5a3019cef96fcea6c99449393cdb8a66abbaaa99d49aaaac6bcb999656aaa4f6hchijghbg8decdgd8bijgea9d76963",
    "h5812079ec83cbca1997317251ab9593599c98967a578999a49a99884347360e5eeggdge8hcdggjfh4ihggefbb95344",
    "f4a501a9ef95eac78ba8779ba5aba6d449aa9a988b289999a49aa7877449583f6gbdciebdf3dgbegfcgehfbc9fa5281",
    "b05000459c11b58636630010004a526013374743480427735244a1241015151c268678757703c57588996f555462600",
    "i9a615aafgc9fce97cba868586cddbd65bbcabb99d59aaaac6dcd8994359476f7hbffjdfbh4deghhe9gghgfd9g76765",
    "i7b5118aff96fcfc8cbb779a96deb7b66babaac98c68abacc7bcbab9647c592f8faeaidcgh6jhddgfcdijfcc9ea5764",
    "jbb500abgfb7gcebeecd76d4c6ced7c76dcdcdcaae7bccccd7dddbcb9779593h8hbeeic9ii6cedehe7igfgadfi96974",
    "d07001368a4595a76a7c63b3c37941412355464346017443724683142002231c0efgfged9f58ggiaf7hhg7a7c471050",
    "b0621017ab40a7a99cccb985a469a451486768544607688785875344530b230d4g9b9hb97e3cce8ga79bb8c8b562120",
    "e2710156da51b8c83a763252328964633899888669468878948987865536131e4f9acea7eg05aadd97dc8e6c4273210",
    "e4851557ef67fbbafddcddcaeb9b75822a8b99b959469978969a97769447585e6d7eadb56d288d99e58bg995b964764",
    "h79200a8eda3ead85886435332aca6b55babaaa88b58aaacb7bbba985428273f6aba7bd87c23cdddi0ced9695785764",
    "905010266931947423353020303740304353557206112253414550320003150c1c866g667a118a7b686775457991221",
    "f063024551613563778541203020210096456455252255544247534321236008284555546614555661575341430a2c2",
    "e1400205769076927633223221222810056335452500243250454542410172262877437228269478816852434302c20",
    "e06100257a60b29303321010006e4011321211301210310110123111200244383120021011011001000100020006291",
    "50201014801230028663432322011200055665543633575461676553302000080445434324012731304644321100019",
};
constexpr std::string_view PAIR_DIGITS = "0123456789abcdefghijklmnopqrstuv";
constexpr int TABLE_BYTES = 95;

int table_index(unsigned char b) { return b == '\t' ? 0 : b >= ' ' && b <= '~' ? b - ' ' : -1; }

// The counts of PAIR_LOG_COUNT, and each byte's count as the sum of the
// pairs it begins.
struct byte_statistics {
    std::array<std::array<double, TABLE_BYTES>, TABLE_BYTES> pair{};
    std::array<double, TABLE_BYTES> single{};
};

const byte_statistics& statistics() {
    static const byte_statistics decoded = [] {
        byte_statistics s;
        for (int a = 0; a < TABLE_BYTES; ++a)
            for (int b = 0; b < TABLE_BYTES; ++b) {
                s.pair[a][b] = std::exp2(static_cast<double>(PAIR_DIGITS.find(PAIR_LOG_COUNT[a][b])));
                s.single[a] += s.pair[a][b];
            }
        return s;
    }();
    return decoded;
}

// About how often the pair a b, and byte b, occur. Bytes outside the table
// are taken as rare.
double pair_count(unsigned char a, unsigned char b) {
    const int row = table_index(a);
    const int column = table_index(b);
    return row < 0 || column < 0 ? 1 : statistics().pair[row][column];
}

double byte_count(unsigned char b) {
    const int row = table_index(b);
    return row < 0 ? 1 : statistics().single[row];
}

// The bytes that match pattern byte b (under fold both cases of a letter):
// count of them, and the bytes.
struct variants {
    int count;
    std::array<unsigned char, 2> bytes;
};

variants variants_of(unsigned char b, bool fold) {
    if (fold && b >= 'A' && b <= 'Z') return {2, {b, static_cast<unsigned char>(b | 0x20)}};
    return {1, {b, b}};
}

double folded_pair_count(unsigned char a, unsigned char b, bool fold) {
    const variants as = variants_of(a, fold);
    const variants bs = variants_of(b, fold);
    double sum = 0;
    for (int i = 0; i < as.count; ++i)
        for (int j = 0; j < bs.count; ++j) sum += pair_count(as.bytes[i], bs.bytes[j]);
    return sum;
}

double folded_byte_count(unsigned char b, bool fold) {
    const variants bs = variants_of(b, fold);
    double sum = 0;
    for (int i = 0; i < bs.count; ++i) sum += byte_count(bs.bytes[i]);
    return sum;
}

// About how often the width bytes at piece occur, each byte taken as
// depending only on the one before it.
double piece_count(const unsigned char* piece, int width, bool fold) {
    double count = folded_byte_count(piece[0], fold);
    for (int i = 1; i < width; ++i)
        count *= folded_pair_count(piece[i - 1], piece[i], fold) / folded_byte_count(piece[i - 1], fold);
    return count;
}

// What a piece costs the filter, which tests the first two bytes of every
// window and the third only where those pass: a window that passes all
// three costs a full compare, several times a second test.
double piece_cost(const unsigned char* piece, int width, bool fold) {
    if (width < 3) return piece_count(piece, width, fold);
    return piece_count(piece, 2, fold) + 8 * piece_count(piece, width, fold);
}

// Where in p the run of width bytes the filter is to look at begins.
std::int64_t cheapest_piece(const bm_pattern& p, int width) {
    const auto* text = reinterpret_cast<const unsigned char*>(p.text.data());
    std::int64_t best = 0;
    double best_cost = piece_cost(text, width, p.fold_case);
    for (std::int64_t at = 1; at + width <= p.length; ++at) {
        if (const double cost = piece_cost(text + at, width, p.fold_case); cost < best_cost) {
            best_cost = cost;
            best = at;
        }
    }
    return best;
}

}  // namespace

bool multi_search::prepare(const std::vector<bm_pattern>& patterns) {
    count_ = patterns.size();
    const auto filled = std::count_if(patterns.begin(), patterns.end(),
                                      [](const bm_pattern& p) { return p.length > 0; });
    if (filled < 2 || count_ > MAX_SLOTS || best_pair_scan() != pair_scan_avx2) return false;
    shortest_ = INT64_MAX;
    for (const auto& p : patterns)
        if (p.length > 0) shortest_ = std::min(shortest_, p.length);
    tables_ = nibble_tables{};
    tables_.width = static_cast<int>(std::min<std::int64_t>(shortest_, NIBBLE_MAX_WIDTH));
    member_count_.fill(0);
    for (std::size_t slot = 0; slot < count_; ++slot) {
        const auto& p = patterns[slot];
        if (p.length == 0) continue;
        const int bucket = static_cast<int>(slot % NIBBLE_BUCKETS);
        members_[bucket][member_count_[bucket]++] = static_cast<std::uint8_t>(slot);
        offset_[slot] = cheapest_piece(p, tables_.width);
        for (int i = 0; i < tables_.width; ++i) {
            const auto b = static_cast<unsigned char>(p.text[offset_[slot] + i]);
            tables_.allow(i, b, bucket);
            if (p.fold_case && b >= 'A' && b <= 'Z') tables_.allow(i, b | 0x20, bucket);
        }
    }
    restart();
    return true;
}

void multi_search::restart() {
    std::fill_n(known_.begin(), count_, 0);
    std::fill_n(occurs_at_known_.begin(), count_, false);
    hits_ = 0;
    one_by_one_ = false;
}

std::int64_t multi_search::frontier(const bm_pattern& p, std::size_t slot) const {
    return std::max(p.resume_pos, known_[slot]);
}

// Whether the pattern still has windows to examine and no occurrence known.
bool multi_search::open(const bm_pattern& p, std::size_t slot, std::int64_t end) const {
    return p.length > 0 && !occurs_at_known_[slot] && frontier(p, slot) <= end - p.length + 1;
}

// Marks every open pattern of the buckets that occurs with its filter piece
// at piece; returns whether one did.
bool multi_search::occurrences_at(std::vector<bm_pattern>& patterns, const unsigned char* buffer,
                                  std::int64_t end, std::int64_t piece, unsigned buckets) {
    bool hit = false;
    for (; buckets != 0; buckets &= buckets - 1) {
        const int bucket = __builtin_ctz(buckets);
        for (std::size_t k = 0; k < member_count_[bucket]; ++k) {
            const std::size_t slot = members_[bucket][k];
            const bm_pattern& p = patterns[slot];
            const std::int64_t s = piece - offset_[slot];
            if (!open(p, slot, end) || s < frontier(p, slot) || s + p.length - 1 > end ||
                !occurs_at(p, buffer, s))
                continue;
            known_[slot] = s;
            occurs_at_known_[slot] = true;
            hit = true;
        }
    }
    return hit;
}

void multi_search::scan_to_next_occurrence(std::vector<bm_pattern>& patterns,
                                           const unsigned char* buffer, std::int64_t end) {
    // The filter looks at pieces (a few rare bytes of each pattern), so a
    // pattern's windows from its frontier on have their pieces from
    // frontier + offset on.
    std::int64_t from = end + 1;
    unsigned buckets = 0;  // those of the open patterns
    for (std::size_t slot = 0; slot < count_; ++slot) {
        if (!open(patterns[slot], slot, end)) continue;
        from = std::min(from, frontier(patterns[slot], slot) + offset_[slot]);
        buckets |= 1u << (slot % NIBBLE_BUCKETS);
    }
    const std::int64_t last = end - tables_.width + 1;
    std::int64_t hit = -1;
    nibble_candidates found;
    for (std::int64_t s = from; hit < 0 && s <= last; s = found.start + 32) {
        next_candidates_avx2(tables_, buffer, s, last, buckets, found);
        if (found.bits == 0) break;
        for (std::uint32_t bits = found.bits; hit < 0 && bits != 0; bits &= bits - 1) {
            const std::int64_t piece = found.start + __builtin_ctz(bits);
            if (occurrences_at(patterns, buffer, end, piece, found.buckets[piece - found.start])) hit = piece;
        }
    }
    if (hit >= 0) one_by_one_ = ++hits_ >= DENSE_AFTER_HITS && hit < hits_ * DENSE_BYTES;
    // Every piece up to the hit has been looked at: an open pattern does not
    // occur in a window whose piece lies there.
    for (std::size_t slot = 0; slot < count_; ++slot) {
        const bm_pattern& p = patterns[slot];
        if (!open(p, slot, end)) continue;
        const std::int64_t limit = end - p.length + 2;
        known_[slot] = std::max(known_[slot], hit < 0 ? limit : std::min(hit - offset_[slot] + 1, limit));
    }
}

bool multi_search::search(std::vector<bm_pattern>& patterns, std::size_t slot,
                          const unsigned char* buffer, std::int64_t end, bool end_cuts_line) {
    assert(slot < count_);
    bm_pattern& p = patterns[slot];
    assert(p.resume_pos >= 0);
    if (p.length == 0) return false;
    while (!one_by_one_ && open(p, slot, end)) scan_to_next_occurrence(patterns, buffer, end);
    if (occurs_at_known_[slot]) {
        occurs_at_known_[slot] = false;
        p.resume_pos = known_[slot] + p.length;
        return true;
    }
    if (one_by_one_ && frontier(p, slot) <= end - p.length + 1) {
        // On its own from where nothing is known any more.
        const std::int64_t at = first_occurrence(p, buffer, frontier(p, slot), end);
        if (at >= 0) {
            p.resume_pos = at + p.length;
            return true;
        }
    }
    leave_failed_search(p, buffer, end, end_cuts_line);
    return false;
}

}  // namespace zorafind
