// Word splitting, the stop words of the output languages and TF-IDF scoring
// of competitor pages.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "research/serp_client.h"
#include "support/ascii.h"
#include "support/unicode.h"

namespace serp_client {
namespace {

// Stop-word lists, one per output language: the function words that carry
// no topic, by family: pronouns, articles, particles, prepositions and
// conjunctions; interrogatives and relatives; quantifiers and the number
// words; auxiliary verbs and adjectives with their common inflections; the
// frequent adverbs of time, frequency, degree and manner. For languages
// written without spaces between words (Chinese, Japanese, Thai) the lists
// hold the pieces the dictionary word breaker cuts out of their particles,
// auxiliaries and endings (Japanese 食べすぎる comes out as 食, べ, すぎる,
// and 使いやすく as 使い, や, すく). Korean auxiliaries and Arabic clitics are
// read by rule below.
// A page is scored with the list of the language it uses most, together with
// English, which pages of every language mix in. Titles and headings are read
// with every list at once (is_stop_word), so a function word that is also a
// frequent English content word stays out of its list (German fast "almost",
// Italian state "been" and due "two", Dutch word "become", heel "very" and
// direct "at once", French ira "will go").
struct StopList {
  // Compared as plain text by language_bit() and elided_words(), and handed out by
  // stop_list_languages(). The rules that need one particular language find it through this code
  // ("ko", "ar", "fr", "it"), so changing the spelling of a code here turns such a rule off
  // without any compile error.
  const char* code;
  // One long string made of adjacent literals, which the compiler joins with nothing in between. A
  // continued piece therefore has to start with a space, or the piece before it has to end with
  // one; otherwise the two words at the seam fuse into one that matches nothing. A doubled space,
  // as in the Indonesian list between "empat" and "enam", does no harm. Entries are written in
  // lower case with the plain apostrophe, because that is the form words() produces.
  const char* words;  // space-separated
};

// The position of an entry is its language number everywhere below: bit i of a mask and hits[i] in
// page_language() both mean entry i. English has to stay first because the constant ENGLISH is bit
// 0. The order also settles ties between languages, so moving an entry can change which language a
// page is given. A new language can go at the end without disturbing the others.
constexpr StopList STOP_LISTS[] = {
    {"en",
     "a about above after again against all also am an and any are aren't as at be "
     "because been before being below between both but by can can't cannot could "
     "couldn't did didn't do does doesn't doing don't down during each even ever every "
     "few for from further get gets got had hadn't has hasn't have haven't having he "
     "her here hers herself him himself his how however i if in into is isn't it it's "
     "its itself just let's like made make many may me might more most much must my "
     "myself no nor not now of off often on once one only or other our ours ourselves "
     "out over own per really same she should shouldn't so some such than that that's "
     "the their theirs them themselves then there there's these they they're this "
     "those through to too under until up upon us use used using very via was wasn't "
     "we we're well were weren't what what's when where which while who whom why will "
     "with within without won't would wouldn't yes yet you you're your yours yourself "
     "yourselves i'm i'll i've i'd you'll you've you'd he'll he'd he's she'll she'd "
     "she's we'll we've we'd they'll they've they'd it'll who's where's here's how's "
     "mustn't needn't"
     // interrogatives and relatives
     " whose whatever whoever whomever whichever wherever whenever whether"
     // quantifiers
     " another either neither several enough plenty little less least fewer fewest"
     " lots half none everything everyone everybody something someone somebody"
     " anything anyone anybody nothing nobody others two three five six seven eight"
     " nine ten twice"
     // auxiliaries
     " shall shan't ought oughtn't mightn't gotten getting"
     // adverbs
     " always usually never sometimes rarely seldom already still soon later quite"
     " rather fairly almost nearly around roughly approximately simply actually"
     " especially exactly probably maybe perhaps definitely certainly generally"
     " together instead else therefore thus hence indeed anyway quickly slowly easily"
     " gradually directly completely fully mostly mainly partly slightly hardly"
     " barely regularly though although unless whereas since"},
    {"es",
     "al algo algunas algunos ante antes como con contra cual cuando de del desde "
     "donde durante el ella ellas ellos en entre era es esa esas ese eso esos esta "
     "estas este esto estos fue ha hay la las le les lo los más me mi muy nada ni no "
     "nos o otra otro para pero poco por porque que quien se sea ser si sin sobre son "
     "su sus también te tiene todo tu tus un una uno unos y ya yo después cada "
     "cuándo dónde qué cómo cuál quién siempre tanto tantos tanta tantas aún "
     "así ahora aquí allí ahí mucho mucha muchos muchas poca pocos pocas toda "
     "todas todos nuestro nuestra nuestros nuestras mí ti sí él nosotros usted "
     "ustedes mismo misma mismos mismas otras otros sino pues aunque mientras hasta "
     "hacia tras según está están estar estás estaba estado eran será serán sido "
     "han he has había haber hace tener tienen tienes tengo puede pueden puedes poder "
     "debe deben debemos vez veces "
     "nunca jamás demasiado demasiada demasiados demasiadas bastante casi tampoco "
     "enseguida luego pronto menos haga hagan tenga tengan pueda puedan esté estén "
     "haya hayan suele suelen"
     // interrogatives and relatives
     " quiénes cuáles cuánto cuánta cuántos cuántas cuanto cuanta cuantos cuantas"
     " cuyo cuya cuyos cuyas quienes cuales adónde adonde quienquiera cualquier"
     " cualquiera"
     // quantifiers
     " alguno alguna algún ninguno ninguna ningún varios varias bastantes suficiente"
     " suficientes demás ambos ambas cierto cierta ciertos ciertas nadie alguien dos"
     " tres cuatro cinco seis siete ocho nueve diez"
     // auxiliaries
     " soy eres somos eras éramos fui fuiste fueron seas sería serían siendo estoy"
     " estamos estaban estuvo estará estarán estaría hemos habían habrá habría hubo"
     " habido tenemos tenía tenían tendrá tendrán tendría tenido teniendo puedo"
     " podemos podía podían podrá podrán podría podrían pudo debo debes debía debería"
     " deberían sueles solemos voy vas vamos van iba iban hacen hacer"
     // adverbs
     " todavía aun entonces apenas tan solo sólo solamente únicamente incluso además"
     " embargo obstante quizá quizás tal acaso realmente normalmente generalmente"
     " especialmente directamente rápidamente lentamente fácilmente completamente"
     " totalmente simplemente aproximadamente bien allá acá deprisa despacio"
     // other conjunctions, prepositions and pronouns
     " mediante junto"},
    {"fr",
     "à au aux avec ce ces cette comme dans de des du elle elles en est et eux il ils "
     "je la le les leur leurs lui ma mais me même mes moi mon ne nos notre nous on ou "
     "où par pas plus pour qu que qui sa se ses son sont sur ta te tes toi ton tous "
     "tout très tu un une vos votre vous y été être avoir fait après avant ainsi "
     "hors aussi alors donc car puis encore déjà toujours jamais souvent quand "
     "comment pourquoi cela ça ceci celui celle ceux celles dont chez sans sous vers "
     "entre depuis pendant selon dès lors lorsque puisque quelque quelques chaque "
     "autre autres toute toutes rien peu beaucoup trop tant assez moins suis es était "
     "étaient sera seront ont a as ai avons avez avait peut peuvent doit doivent faut "
     "faire bien va vas vont allez aller "
     "sinon cependant pourtant toutefois ensuite enfin aussitôt bientôt parfois "
     "seulement surtout vraiment tellement presque environ longtemps tôt tard cet si"
     // interrogatives and relatives
     " quoi quel quelle quels quelles lequel laquelle lesquels lesquelles duquel"
     " desquels auquel auxquels combien quiconque"
     // quantifiers
     " certain certaine certains certaines plusieurs aucun aucune nul nulle chacun"
     " chacune divers diverses davantage autant plupart quelqu'un uns unes deux trois"
     " quatre cinq six sept huit dix fois"
     // auxiliaries
     " sommes êtes étais étions étiez serai seras serons serez serais serait serions"
     " seraient sois soit soyons soyez soient fus fut furent étant avais avions aviez"
     " avaient aurai auras aura aurons aurez auront aurais aurait aurions auraient"
     " aie aies ait ayons ayez aient eue eus eut ayant peux pouvons pouvez pouvait"
     " pouvaient pourra pourront pourrait pourraient pourrez puisse puissent pouvoir"
     " dois devons devez devait devaient devra devront devrait devraient devrez dû"
     " fallait faudra faudrait fallu veux veut voulons voulez veulent voulait"
     " voudrait voudriez voulu vais allons allait iront irait fais faisons faites"
     " font faisait fera feront ferait"
     // adverbs
     " plutôt rarement généralement habituellement régulièrement maintenant désormais"
     " vite rapidement lentement facilement simplement notamment particulièrement"
     " néanmoins également ici abord ailleurs autrement certainement probablement"
     " sûrement complètement totalement directement immédiatement guère revanche"
     // other conjunctions, prepositions and pronouns
     " tandis afin quoique parce"},
    {"de",
     "aber alle als also am an auch auf aus bei bin bis da damit das dass dem den der "
     "des die dies diese dieser doch du durch ein eine einem einen einer es für hat "
     "hatte ich ihr im in ist ja kann mit nach nicht noch nur oder sich sie sind so "
     "über um und uns von vor war was wenn werden wie wir wird zu zum zur müssen "
     "muss musst müsste haben habe hast hatten hätte sein seine seiner seinen seinem "
     "seines ihre ihrer ihren ihrem ihres ihm ihn ihnen mein meine dein deine unser "
     "unsere kein keine keinen keinem keiner man nun schon sehr mehr viel viele vielen "
     "wieder immer oft dann denn weil ob wo wann warum welche welcher welches jeder "
     "jede jedes jeden alles etwas nichts können kannst könnte sollte sollten soll "
     "will wollen würde würden wurde wurden worden sei bist waren wäre gegen ohne "
     "unter zwischen während bevor nachdem sobald ab seit hier dort dabei dafür "
     "daher dazu darauf davon eines diesem diesen dieses jetzt ganz bzw sowie sondern "
     "deshalb trotzdem beim vom ins "
     "er derselbe dieselbe dasselbe denselben demselben derselben desselben gleich "
     "gleiche gleichen gleicher gleiches eigen eigene eigenen eigenem eigener eigenes "
     "pro per je sofort bald selten manchmal meist meistens danach darin dadurch "
     "daraus"
     // interrogatives and relatives
     " wer wen wem wessen weshalb weswegen wieso woher wohin welchem welchen wieviel"
     " wieviele dessen deren denen wobei wofür wogegen womit wonach woran worauf"
     " woraus worin worüber worum wovon wozu irgendwie irgendwo irgendwann irgendein"
     " irgendeine irgendetwas jemand jemanden jemandem niemand niemanden"
     // quantifiers
     " manche mancher manches manchen manchem einige einiger einiges einigen einigem"
     " mehrere mehreren beide beiden beides wenig wenige weniger wenigen weniges"
     " vieler vieles meisten meiste genug sämtliche sämtlichen etliche etlichen allen"
     " aller allem paar mal einmal zweimal zwei drei vier fünf sechs sieben acht neun"
     " zehn"
     // auxiliaries
     " seid warst wart gewesen seien wären wärst habt hattest hätten hättest gehabt"
     " werde wirst werdet würdest geworden könnt konnte konnten könnten gekonnt müsst"
     " musste mussten müssten sollst sollen sollt solltest willst wollt wollte"
     " wollten darf darfst dürfen dürft durfte durften dürfte dürften mag magst mögen"
     " mochte mochten möchte möchten möchtest lassen lasse lässt lasst ließ ließen"
     " gelassen gibt gab"
     // adverbs
     " ziemlich etwa ungefähr kaum eher besonders genau wirklich einfach gerade"
     " eben bereits erst nie niemals häufig stets zuerst zunächst anschließend"
     " schließlich endlich zuletzt später früher vorher nachher damals außerdem zudem"
     " ebenfalls ebenso dennoch jedoch allerdings natürlich vielleicht wahrscheinlich"
     " wohl gern gerne lieber insgesamt überhaupt völlig vollständig komplett zwar"
     " sogar allein bestimmt eigentlich tatsächlich weiter weiterhin lange länger"
     " mindestens höchstens bisschen wenigstens zusammen übrigens sonst stattdessen"
     " deswegen darum somit dagegen daran darüber darunter daneben davor dahinter"
     " dazwischen direkt gleichzeitig regelmäßig schnell langsam leider hoffentlich"
     " ohnehin sowieso oben unten"
     // other conjunctions, prepositions and pronouns
     " obwohl obgleich sodass falls sofern solange indem statt anstatt sowohl weder"
     " entweder beziehungsweise mich dich mir dir euch euer eure euren eurem eurer"
     " meinen meinem meiner meines deinen deinem deiner deines unserem unseren"
     " unserer unseres selbst selber"},
    {"it",
     "a ad al alla alle anche che chi ci come con da dal dalla dei del della delle di "
     "e è gli ha hanno i il in io la le lo ma mi ne nel nella non o per più questo "
     "questa se si sono su sua suo tra tu un una uno dopo prima suoi sue loro lui lei "
     "noi voi mio mia tuo tua nostro vostro può possono puoi posso potrebbe deve "
     "devono bisogna solo né aver avere essere sia stato stata fatto fare fa fanno "
     "faccia stesso stessa stessi molto molta molti poco meno tutto tutti tutta tutte "
     "ogni quando dove perché così ancora già sempre mai poi quindi però invece "
     "oppure senza sul sulla sui nei nelle dai dalle ai agli col questi queste quello "
     "quella quelli quelle qui lì cosa ciò appena propri proprio propria proprie "
     "dello degli allo dallo dagli sullo sugli sulle coi spesso talvolta subito "
     "altrimenti abbastanza troppo troppa troppi troppe tanto tanta tanti tante quasi "
     "circa presto ora allora dunque infatti inoltre ti vi nello negli"
     // interrogatives and relatives
     " cui quale quali quanto quanta quanti quante chiunque qualunque qualsiasi"
     // quantifiers
     " alcuno alcuna alcuni alcune nessuno nessuna nessun ciascuno ciascuna parecchio"
     " parecchia parecchi parecchie vari varie diversi diverse qualche qualcosa"
     " qualcuno molte poca pochi poche pochissimi pochissime entrambi entrambe altro"
     " altra altri altre niente nulla tre quattro cinque sei sette otto nove"
     " dieci volta volte"
     // auxiliaries
     " siamo siete ero eri erano furono sarà saranno sarebbe sarebbero siano fosse"
     " fossero stati essendo hai abbiamo avete aveva avevano avrà avranno"
     " avrebbe avrebbero abbia abbiano avuto avendo possiamo potete poteva potrà"
     " potranno potrebbero possa possano potuto devo devi dobbiamo dovete doveva"
     " dovrà dovrebbe dovrebbero debba debbano dovuto voglio vuoi vuole vogliamo"
     " volete vogliono voleva vorrei vorrebbe voluto sto stai sta stiamo stanno stava"
     " faccio fai facciamo faceva farà farebbe vado vai andiamo andate vanno"
     // adverbs
     " piuttosto raramente solitamente generalmente normalmente tardi adesso ormai"
     " intanto perfino persino neanche nemmeno neppure soltanto soprattutto"
     " specialmente particolarmente davvero veramente comunque tuttavia bene"
     " facilmente rapidamente lentamente direttamente completamente regolarmente"
     " almeno forse magari insieme qua là solito"
     // other conjunctions, prepositions and pronouns
     " purché affinché benché sebbene mentre finché poiché siccome anziché"},
    {"pt",
     "a ao aos as até com como da das de dela dele do dos e é ela ele em entre era "
     "essa esse esta este eu foi há isso isto já mais mas me mesmo muito na nas não "
     "nem no nos o os ou para pela pelo por qual quando que se sem ser seu sua são "
     "também te tem um uma você após sempre onde pode podem poder deve devem ter "
     "têm está estão estar seus suas nosso nossa deles delas eles elas vocês nós "
     "lhe aqui ali lá antes depois ainda então assim cada todo toda todos todas "
     "outro outra outros outras mesma muita muitos muitas pouco bem menos só porque "
     "pois sobre desde durante num numa nesse nessa neste nesta desse dessa deste "
     "desta esses essas estes estas aquele aquela quais quem nunca vez "
     "vai vão vou vamos ia iam pouca poucos poucas senão demais logo tão quase "
     "bastante"
     // interrogatives and relatives
     " quanto quanta quantos quantas aonde porquê cujo cuja cujos cujas qualquer"
     " quaisquer"
     // quantifiers
     " algum alguma alguns algumas nenhum nenhuma vários várias ambos ambas tanto"
     " tanta tantos tantas nada tudo alguém ninguém dois duas três quatro cinco seis"
     " sete oito nove dez vezes"
     // auxiliaries
     " sou somos eram foram será serão seria seriam seja sejam fosse fossem sido"
     " sendo estou estamos estava estavam esteve estará estaria esteja estejam"
     " estiver estiverem tenho temos tinha tinham terá terão teria teriam tenha"
     " tenham tido tendo havia haverá haja houver posso podemos podia podiam poderá"
     " poderão poderia poderiam possa possam puder pudesse devo devemos devia deveria"
     " deveriam fica ficam ficar ficou ficaram fique fiquem ficando costuma costumam"
     " consegue conseguem"
     // adverbs
     " agora cedo apenas somente tampouco inclusive porém contudo todavia entretanto"
     " portanto aliás geralmente normalmente realmente rapidamente devagar depressa"
     " facilmente diretamente completamente totalmente principalmente sobretudo"
     " especialmente talvez aí cá frequentemente raramente"
     // other conjunctions, prepositions and pronouns
     " embora enquanto conforme"},
    {"nl",
     "aan al als bij dat de den der deze die dit doch door een en er had heb heeft het "
     "hij hoe hun ik in is je kan maar me met mij na naar niet nog nu of om ons ook op "
     "over te tot u uit van veel voor was wat we wel wie wij worden zal ze zich zijn "
     "zo hem haar iets dus geen doen doet deed daar hier toen dan want omdat altijd "
     "nooit moet moeten kunnen kun kunt wil willen zou zouden werd wordt waren ben "
     "bent hebben hebt zelf zelfs tegen onder zonder ieder iedere alle alles niets "
     "niemand iemand andere jouw jij jullie mijn uw onze men toch even zeer meer "
     "minder eens reeds steeds wanneer waar waarom welke jou "
     "zij vaak soms meestal meteen daarom daarna daardoor dezelfde hetzelfde elk elke "
     "mee zeker zodra eigen erg"
     // interrogatives and relatives
     " welk hoeveel waarmee waarvan waardoor waarop waarin waarbij waarna waarover"
     " waaraan hetgeen wiens wier"
     // quantifiers
     " sommige sommigen enkele enige meerdere weinig beetje paar allen genoeg meeste"
     " beide beiden allebei twee drie vier vijf zes zeven acht negen tien keer"
     // auxiliaries
     " geweest wees hadden gehad werden geworden kon konden gekund moest moesten"
     " wilt wilde wilden zullen zult mogen mag mocht mochten laten laat liet gaan"
     " gaat ging gingen deden blijven blijft bleef"
     // adverbs
     " zelden pas later eerst eindelijk opnieuw echter alleen slechts bijna"
     " nauwelijks ongeveer zowat vooral bijvoorbeeld misschien waarschijnlijk"
     " natuurlijk eigenlijk echt gewoon helemaal snel langzaam liever graag minstens"
     " hooguit samen immers straks ergens nergens overal"
     // other conjunctions, prepositions and pronouns
     " evenals ofwel hetzij zowel noch hoewel terwijl zodat tenzij indien mits zolang"
     " sinds totdat voordat nadat"},
    {"pl",
     "a aby ale bez by być chociaż co czy dla do gdy go i ich ja jak jako je jego "
     "jej jest jeszcze już lub ma mi może na nad nie niż o od po pod przez przy "
     "się so są ta tak także te tego tej to tu tylko w we z za że kiedy tym które "
     "który która którego której którym których nawet poza też więc jednak "
     "jeśli jeżeli gdyż bo albo oraz lecz ani bardzo można musi muszą musisz "
     "powinien powinna powinno powinny będzie będą był była było były mają "
     "mieć ten temu tych tymi tę tam tutaj wszystko wszystkie wszystkich każdy "
     "każdym każdego swój swoje swojego swoim swoją mu im nam wam nas siebie sobie "
     "mnie cię ciebie twój twoje twoim twojego nasz nasze wasz między przed ze aż "
     "gdzie czym czego nigdy zawsze często możesz mogą mogę "
     "u on ona ono oni dzięki kilka kilku kilkoma niego niej nim nią nich nimi jemu "
     "sama samo sami same samego samej samemu samym samą więcej mniej zaraz potem "
     "wtedy dopiero wciąż ciągle zwykle"
     // interrogatives and relatives
     " kto ktoś kogo komu kim czemu jaki jaka jakie jakiego jakiej jakim jakich"
     " jakimi jaką którą którymi dlaczego ile ilu skąd dokąd czyj czyja czyje"
     " ktokolwiek cokolwiek"
     // quantifiers
     " wiele wielu niektóre niektórzy niektórych niektórym niektórymi trochę dużo"
     " mało sporo nieco żaden żadna żadne żadnego żadnej wszyscy wszystkim wszystkimi"
     " cały cała całe całego całej całym każda każde każdej każdą oba obie obu dwa"
     " dwie trzy cztery pięć sześć siedem osiem dziewięć dziesięć najwięcej najmniej"
     " raz razy razu"
     // auxiliaries
     " jestem jesteś jesteśmy jesteście byli będę będziesz będziemy bądź mam masz"
     " mamy macie miał miała miało mieli miały możemy możecie mógł mogła mogło mogli"
     " mogłyby mógłby muszę musimy musicie musiał musiała musieli powinni powinieneś"
     " chcę chcesz chce chcemy chcą chciał trzeba warto należy zostanie zostaną"
     " został została zostało bywa"
     // adverbs
     " zbyt zbytnio dość dosyć całkiem prawie niemal około czasem czasami zazwyczaj"
     " zwłaszcza szczególnie właśnie również jedynie nadal teraz później wcześniej"
     " najpierw naprawdę szybko wolno łatwo dobrze bezpośrednio regularnie natomiast"
     " zatem czyli mianowicie oczywiście chyba raczej wprawdzie stąd tędy wszędzie"
     " nigdzie gdzieś razem przede mimo"
     // other conjunctions, prepositions and pronouns
     " ponieważ żeby choć zanim dopóki skoro"},
    {"tr",
     "acaba ama ancak bir biri bu bunu da daha de defa diye en gibi hem hep her için "
     "ile ise kadar ki kim mi mu mı mü ne neden nasıl o olan olarak sonra şey şu "
     "ve veya ya yani onu ona onun onlar onları onların buna bunun bunlar şunu "
     "şuna bazı bütün tüm hiç çok az sık önce göre rağmen beri dolayı "
     "sırasında fakat çünkü eğer değil var yok olur olduğu olduğunu olmak "
     "olması ben sen biz siz bana sana bize size benim senin bizim sizin kendi "
     "kendini kendine şeyi zaten yine artık bile diğer aynı "
     "hemen asla hâlâ henüz sadece yalnızca genellikle mutlaka oldukça tamamen"
     // interrogatives and relatives
     " kimi kime kimin neyi neye niçin niye nerede nereye nereden hangi hangisi kaç"
     " kaçı"
     // quantifiers
     " birçok birkaç birçoğu çoğu hepsi herkes hiçbir fazla biraz birbirine birbirini"
     " birbirinin iki üç dört beş altı yedi sekiz dokuz"
     // auxiliaries
     " oldu olabilir olmalı olmaz olsa olsun olup olmadan olacak olacaktır değildir"
     " vardır yoktur eder ederek edin gerek gerekir lazım idi imiş iken"
     // adverbs
     " şimdi tekrar yalnız genelde çoğunlukla bazen nadiren arada gerçekten yaklaşık"
     " neredeyse belki kesinlikle özellikle sonunda ayrıca üstelik hatta dahi hızla"
     " kolayca yavaş doğrudan itibaren karşı boyunca üzere dair"
     // other conjunctions, prepositions and pronouns
     " yoksa oysa halbuki sanki"},
    {"id",
     "ada adalah agar akan aku anda antara apa atau bagi bahwa banyak bisa dalam dan "
     "dari dengan di dia ini itu jika juga kami kamu karena ke kita lebih oleh pada "
     "para saat sangat saya sebagai sudah tidak untuk yang setelah sebelum mereka "
     "beberapa seperti setiap menjadi membuat hanya lagi masih belum telah sedang "
     "harus dapat ia nya tersebut hal saja paling sama semua sedikit sehingga namun "
     "tetapi serta maupun kalau ketika selama hingga sampai supaya tanpa atas yaitu "
     "ialah merupakan apakah bagaimana mengapa kapan mana siapa bukan jangan pun "
     "tentang secara terhadap sekitar baik "
     "mungkin lalu terlalu satu sendiri selalu sering kadang segera tetap"
     // interrogatives and relatives
     " kenapa berapa seberapa dimana yakni"
     // quantifiers
     " tiap seluruh segala sebagian berbagai masing cukup sekali dua tiga empat "
     " enam tujuh delapan sembilan sepuluh kurang saling"
     // auxiliaries
     " pernah perlu boleh hendak punya jadi"
     // adverbs
     " amat agak hampir kira jarang biasanya umumnya langsung kemudian nanti sekarang"
     " dulu dahulu tadi cuma bahkan justru memang tentu pasti barangkali sungguh"
     " terus pula begitu demikian sini situ sana bila apabila terutama khususnya"
     " misalnya sebaiknya seharusnya sebenarnya ternyata akhirnya"
     // other conjunctions, prepositions and pronouns
     " sebab meskipun walaupun walau jikalau tapi daripada sambil selagi sejak"
     " menurut"},
    {"vi",
     "anh bạn các cái cho có của cũng đã đang để đó được gì hay "
     "khi không là lại làm mà một này nên nhiều như những nơi rất "
     "sẽ thì trên trong và về vì với thể nếu nào hoặc chúng đến "
     "mình cần việc còn rằng bị ra vào lên xuống từ tới theo ngoài "
     "dưới sau trước giữa bằng hơn quá lắm nhất chỉ đều vẫn "
     "đây kia ấy sao thế vậy ít mọi mỗi từng cả hết ai tôi họ "
     "chị em nó ta luôn ngay khoảng "
     "hãy đừng chớ chưa cùng phải thường chú chiếc xuyên"
     // interrogatives and relatives
     " đâu bao nhiêu mấy tại"
     // quantifiers
     " tất vài chút hai bốn sáu bảy mười"
     // auxiliaries
     " cứ"
     // adverbs
     " khá nữa chừng tuy nhưng thỉnh thoảng hiếm hầu liền lúc nhau nhé nha bởi dù"},
    {"ur",
     "اس اور بھی تک تھا تھی تھے جو سے سکتا عام لیے "
     "میں نے نہیں وہ کا کر کہ کی کے کیا کو ہو ہوں ہی "
     "ہیں ہے یہ پر ایک آپ اپنے اپنا اپنی جب تب سکتے "
     "سکتی کچھ یا صرف کرتے کرتا کرتی کرنے کرنا "
     "کریں کرے دیا دی دیں جاتا جاتی جاتے جائے گا گی "
     "گے ہوتا ہوتی ہوتے ہونے ہونا ہوا ہوئے رہا رہی "
     "رہے طرح طور لیکن اگر تو پھر نہ ان انہیں اسے "
     "ہم ہمیں تم مجھے جس جن کون کیوں کیسے کہاں کب "
     "بہت زیادہ کم سب ہر والے والا والی ساتھ بعد "
     "پہلے لئے کسی کوئی اکثر "
     "لے لیں لیا لی لینا لیتا لیتی لیتے دے دینا دینے "
     "دیتا دیتی دیتے جا جاؤ جائیں جانا جانے گیا "
     "گئی گئے چاہیے چاہئے سکے سکیں فوراً ابھی "
     "ہمیشہ کبھی اسی انہی اتنا اتنی رہیں رہو رہنا "
     "رہتا رہتی رہتے ورنہ"
     // interrogatives and relatives
     " کس کسے کن کنہیں کیسا کیسی کتنا کتنی کتنے جسے جنہیں جہاں جیسے جیسا جیسی جتنا"
     " جتنی جتنے"
     // quantifiers
     " کئی تھوڑا تھوڑی تھوڑے سارا ساری سارے تمام چند بعض متعدد دونوں دو تین چار پانچ"
     " چھ سات آٹھ دس بار دفعہ"
     // auxiliaries
     " ہوگا ہوگی سکا سکی پاتا پاتی پاتے پایا پائے پائیں چاہتا چاہتی چاہتے چاہیں پڑتا"
     " پڑتی پڑتے پڑا پڑے پڑ لگتا لگتی لگتے لگا لگی لگے ہوئی"
     // adverbs
     " فقط اب عموما تقریبا شاید ضرور جلدی آہستہ آسانی بالکل واقعی یہاں"
     " وہاں سی سا از بجائے بغیر ایسا ایسی ایسے ویسا ویسی ویسے تیزی"
     // other conjunctions, prepositions and pronouns
     " کیونکہ بلکہ البتہ مگر لہذا چنانچہ تاکہ اگرچہ حالانکہ جبکہ یعنی"},
    {"ar",
     "أن أو إلى التي الذي على عن في قد كان كل لا لم "
     "ما مع من هذا هذه هو هي و ثم بين عند ذلك مما "
     "يزال إذا قبل بعد حتى أيضا لكن لكنها "
     "لكنه كما كيف أين متى لماذا تلك هؤلاء الذين "
     "فيها فيه منها منه عليه عليها له لها لهم به "
     "بها هم أنت أنا نحن إن إنه أنه أنها ان او الى "
     "عليك يمكن يجب غير بعض جدا فقط ليس لن سوف "
     "لقد كانت يكون تكون وهو وهي وقد مثل خلال حول "
     "دون أكثر أقل هناك هنا ذات حين بينما عندما "
     "لأن لان إلا الا أما أي اي ولا وما "
     "نفس نفسه نفسها نفسهم أنفسهم أبدا "
     "دائما وإلا فورا واحد واحدة"
     // interrogatives and relatives
     " ماذا كم أية هل اللذان اللتان اللواتي اللاتي اللائي اللذين اللتين"
     // quantifiers
     " جميع كثير كثيرة كثيرا الكثير قليل قليلة قليلا القليل معظم أغلب"
     " عدة كافة سائر بضع بضعة المزيد مزيد كلا كلتا أحد إحدى اثنان اثنين ثلاث ثلاثة"
     " أربع أربعة خمس خمسة ستة سبع سبعة ثماني ثمانية تسع تسعة عشر عشرة مرة مرتين مرات"
     " نحو حوالي"
     // auxiliaries
     " كانوا كنت كنا يكونوا يكونون تكن يكن أكون نكون ليست ليسوا لست لسنا أصبح أصبحت"
     " يصبح تصبح صار صارت يصير تصير ظلت يظل تظل مازال تزال مادام دام دامت يمكنك يمكنه"
     " يمكنها يمكنكم يمكننا يمكنهم يستطيع تستطيع تستطيعون أستطيع نستطيع ينبغي عليكم"
     " لابد بد كاد يكاد"
     // adverbs
     " غالبا عادة أحيانا نادرا تماما تقريبا"
     " مباشرة الآن هنالك بعدئذ حينئذ عندئذ آنذاك فعلا حقا ربما طبعا"
     " بالطبع خصوصا سيما بسرعة بسهولة ببطء بانتظام جيدا نسبيا"
     " أولا أخيرا معا طويلا بل إذن لذا لذلك كذلك بالتالي إذ"
     " حيث رغم بالرغم بدلا منذ"
     // other conjunctions, prepositions and pronouns
     " لدى لدي لديك لديه لديها لدينا لديهم عبر تحت فوق أمام خلف وراء بجانب بجوار ضد"
     " بسبب بواسطة للغاية بكل لكل بلا كأن كله كلها كلهم"},
    {"hi",
     "और का की के को में से है हैं था "
     "थी थे पर यह वह भी एक लिए तो ही जो "
     "कि कर ने हो अपने अपना अपनी आप "
     "आपके आपका आपकी आपको सकता सकती "
     "सकते चाहे नहीं किसी कोई कुछ या "
     "तक तरह तब जब अगर यदि लेकिन "
     "परंतु क्योंकि इसलिए इस उस इसे "
     "उसे इन उन इनके उनके उसके उसकी "
     "उसका इसके इसकी इसका हम हमारे "
     "हमारी मैं मेरे मेरी वे ये जिस "
     "जिन कैसे क्या क्यों कब कहाँ "
     "बहुत सभी सब हर बाद पहले साथ "
     "द्वारा होता होती होते होना "
     "होने होगा होगी होंगे रहा रही "
     "रहे गया गई गए करना करने करते "
     "करता करती करें किया दिया अधिक "
     "कम बस व एवं तथा अब फिर वाला वाले "
     "वाली दौरान बारे जैसे जैसा यहाँ "
     "वहाँ "
     "न ले लें लेना लेने लेता लेती "
     "लेते लिया लेगा दे दें देना "
     "देने देता देती देते दी देगा जा "
     "जाएं जाए जाना जाने जाता जाती "
     "जाते जाएगा चाहिए सके सकें "
     "ज्यादा ज़्यादा हुआ हुई हुए "
     "तुरंत हमेशा कभी वरना पाना पाता "
     "पाती पाते पाए पाएगा"
     // interrogatives and relatives
     " कौन कौनसा किस किसे किन किन्हें कैसा कैसी कहां कितना कितनी कितने जिसे जिन्हें"
     " जहाँ जहां जैसी जितना जितनी जितने"
     // quantifiers
     " कई थोड़ा थोड़ी थोड़े सारा सारी सारे पूरा पूरे तमाम अनेक काफी काफ़ी दोनों दो"
     " तीन चार पांच पाँच छह सात आठ नौ दस ज्यादातर ज़्यादातर अधिकतर बार दफा सबसे खूब"
     // auxiliaries
     " हूँ हूं सका सकी पाएंगे पाएगी चाहिये चाहता चाहती चाहते चाहें पड़ता पड़ती पड़ते"
     " पड़ा पड़ी पड़े पड़ेगा रहता रहती रहते रहना रहें लगता लगती लगते लगा लगी लगे गयी"
     " चुका चुकी चुके"
     // adverbs
     " सिर्फ केवल अभी आमतौर शायद ज़रूर जरूर लगभग करीब क़रीब बिलकुल बिल्कुल सचमुच वाकई"
     " खासकर जल्दी धीरे आसानी यहां वहां इधर उधर सी सा पास बजाय बिना ऐसा ऐसी ऐसे वैसा"
     " वैसी वैसे तेज़ी तेजी"
     // other conjunctions, prepositions and pronouns
     " बल्कि हालांकि हालाँकि मगर किंतु ताकि यानी अर्थात"},
    {"bn",
     "এবং এই ও কি কে করে জন্য তার থেকে "
     "না যে সে হয় একটি এক আর হবে হয়ে "
     "হতে হলে হল হলো হয়েছে তা তাকে "
     "তাদের তারা তিনি আমি আমরা "
     "আমাদের আপনি আপনার আপনাকে তুমি "
     "তোমার নিয়ে যেতে যাবে যায় পরে "
     "আগে তবে কিন্তু অথবা বা যদি তাই "
     "যখন তখন যেখানে সেখানে এখানে "
     "কোন কোনও কোনো কিছু সব সবাই "
     "প্রতি প্রতিটি খুব আরও বেশ শুধু "
     "কেবল এটি এটা সেই ওই করা করার "
     "করতে করুন করবেন করবে করেন "
     "দিয়ে দিতে মধ্যে সাথে সঙ্গে "
     "উপর নয় নেই আছে ছিল কী কেন "
     "কীভাবে কিভাবে যা যার পর্যন্ত "
     "যাদের যাকে যারা পারে পারেন "
     "পারবে পারবেন পারি "
     "একই নিজ নিজে নিজের নিজেকে "
     "কয়েক কয়েকটি যান যাবেন গিয়ে "
     "গেলে দিন দেওয়া দেবেন দিলে "
     "থাকা থাকে থাকুন থাকলে নইলে "
     "যাতে কখনো কখনও সবসময় প্রায়ই "
     "এখনো থাকতে"
     // interrogatives and relatives
     " কোথায় কখন কেমন কত কতটা কতগুলো কতবার কোনটি কার কাকে যাঁরা যিনি যেমন যত যতটা"
     " যতক্ষণ"
     // quantifiers
     " সকল সমস্ত অনেক অল্প কম বেশি একটু একটা কয়েকটা বহু খানিক খানিকটা দুই তিন চার"
     " পাঁচ ছয় সাত আট দশ দুটো দুটি উভয় অধিকাংশ বেশিরভাগ বার দুবার একবার অন্য অপর"
     " অপরের একে"
     // auxiliaries
     " আছেন ছিলেন হয়েছিল হচ্ছে হন হবেন হওয়া হওয়ার হয়নি পারা পারো পারলে পারছে"
     " পারেনি উচিত লাগে লাগবে লাগা গেছে নিন নেবেন নেয় নেওয়া ফেলা ফেলে"
     // adverbs
     " আরো মাত্র এখন এখনও আবার কখনোই প্রায় সাধারণত হয়তো অবশ্যই অবশ্য নিশ্চয়ই"
     " সত্যিই একদম একেবারে তাড়াতাড়ি ধীরে সহজেই তবুও তবু তাহলে কারণ ওখানে মতো এমন"
     " তেমন অন্তত সবচেয়ে"
     // other conjunctions, prepositions and pronouns
     " যদিও বরং নাকি কিনা"},
    {"fa",
     "از این است با برای به تا در را که و یک آن هم می "
     "ها شود بود باید شما خود او اما اگر باشد باشند "
     "هست هستند بودند شد شده شوند نمی کند کنند "
     "کنید کنیم کردن کرد کرده دارد دارند داشت "
     "داشته یکی آنها ما من تو ایشان وی همه هر هیچ "
     "چه چرا چگونه کجا چند بسیار خیلی بیشتر کمتر "
     "نیز یا پس بعد قبل پیش بین روی زیر ولی چون "
     "زیرا همین همان دیگر حتی فقط بدون طور توسط "
     "درباره مانند مثل نه بر اینکه آنکه "
     "های هایی ای اش ام ات تان شان مان تر ترین کم "
     "خودش خودم خودت خودمان خودتان خودشان وقتی "
     "همیشه هنوز دارم داری داریم دارید کردید کردم "
     "کردیم کردند خواهد خواهند بدهید بدهیم بدهد "
     "دهید دهد دهند بده"
     // interrogatives and relatives
     " کی کدام کدامین چقدر چطور آیا آنچه هرچه هرکس کسی کسانی کس"
     // quantifiers
     " بعضی برخی چندین تعدادی بسیاری زیاد زیادی کمی اندکی تمام تمامی دو سه چهار پنج"
     " شش هفت هشت ده دیگری دیگران بیشتری کمتری اغلب بار دفعه"
     // auxiliaries
     " نیست نیستند هستم هستی هستیم هستید بوده باشم باشی باشیم باشید شوید شویم شدن"
     " شدند خواهم خواهی خواهیم خواهید تواند توانند توانید توانیم توانست نباید نباشد"
     " نشود نکنید ندارد ندارند"
     // adverbs
     " هرگز گاهی معمولا تقریبا حدود حدوداً کاملا واقعا"
     " نسبتا تنها اکنون الان حالا سپس بعدا قبلا زود دیر آهسته"
     " البته شاید حتما مخصوصا"
     // other conjunctions, prepositions and pronouns
     " بنابراین لذا هرچند اگرچه وگرنه چنین چنان"},
    {"ru",
     "а без бы был была были было в вам вас во вот "
     "все всё вы где да для до его ее её если есть "
     "еще ещё же за и из или им их к как ко когда "
     "который кто ли мне мы на над не нет ни но о об "
     "он она они оно от по под при с со так также то "
     "того только ты у уже чем что это эти этот я "
     "после можно нужно надо каждого каждый "
     "каждая каждое каждые каждом свои свой своя "
     "своё свое своих своим своей своего которая "
     "которое которые которых которым которой "
     "этого этой этом этих этим эту тот та те той "
     "тем там тут здесь всех всем весь вся всего "
     "очень более менее даже лишь ведь потому "
     "поэтому чтобы чтоб хотя пока через между "
     "перед около вокруг про вместо кроме может "
     "могут должен должна должны будет будут быть "
     "ему него неё ней нему них ними нам нас меня "
     "тебя тебе себя себе сам сама само сами тоже "
     "либо обычно "
     "сразу слишком один одна одно одни одного "
     "одной одном одну собой собою эта часто "
     "редко иногда всегда никогда сейчас теперь "
     "потом затем сначала снова опять много "
     "многие многих многим многими ваш ваша ваше "
     "ваши вашего вашей вашему вашим вашу ваших "
     "наш наша наше наши нашего нашей нашему "
     "нашим нашу наших ей своём"
     // interrogatives and relatives
     " какой какая какое какие каких каким какую каком какого чей чья чьё чьи куда"
     " откуда почему зачем сколько которого которую котором которыми кого кому кем"
     " чего чему чём ком"
     // quantifiers
     " всеми всю каждую каждой несколько нескольких нескольким некоторые некоторых"
     " некоторым некоторыми некоторая некоторое мало немного немало оба обе двух два"
     " две три четыре пять шесть семь восемь девять десять любой любая любое любые"
     " любого никакой никакие ничего ничто никто нисколько больше меньше раз дважды"
     // auxiliaries
     " буду будешь будем будете являться является являются стать станет станут стал"
     " стала стали становится становятся могу можешь можем можете мог могла могли"
     " нужен нужна нужны нельзя необходимо следует должно хочу хочет хотите хотят"
     " хотим хотел приходится пришлось стоит бывает"
     // adverbs
     " довольно достаточно весьма почти совсем совершенно вполне примерно"
     " приблизительно постоянно регулярно вдруг скоро давно долго недолго рано поздно"
     " быстро медленно легко постепенно просто действительно особенно именно конечно"
     " наверное возможно обязательно вообще хорошо туда сюда везде всюду зато впрочем"
     " итак уж прямо вместе понемногу тогда"
     // other conjunctions, prepositions and pronouns
     " однако поскольку причём притом вами тобой мной нами ею"},
    {"zh",
     "的 了 和 是 在 也 有 与 及 或 就 都 而 这 那 我 你 他 她 它 "
     "我们 你们 他们 她们 它们 自己 这个 那个 这些 那些 这样 "
     "那样 这是 那是 这里 那里 一个 一些 一种 一下 可以 可能 "
     "能够 需要 应该 必须 不要 没有 不是 就是 还是 或者 以及 "
     "而且 并且 但是 可是 因为 所以 如果 虽然 然后 为了 通过 "
     "进行 已经 正在 非常 很多 更多 最好 什么 怎么 怎样 如何 "
     "为什么 时候 时间 作为 使用 关于 对于 之后 之前 以后 以前 "
     "其中 每天 让 把 被 给 对 从 向 到 为 很 会 能 要 不 吗 呢 "
     "吧 啊 着 过 等 之 其 以免 每次 其他 一定 总之 首先 接下来 "
     "同时 此外 比如 例如 还 再 又 才 只 只要 只有 所有 任何 "
     "如此 这种 那种 一样 等等 否则 不能 即使 因此 于是 并 且 "
     "各 该 某 些 "
     "千万 经常 常常 往往 太多 马上 立刻 一直 总是 有时 它的 "
     "他的 她的 我的 你的 我们的 你们的 他们的"
     // interrogatives and relatives
     " 哪个 哪些 哪里 哪儿 多少 多久 多大 几个 凡是 所谓"
     // quantifiers
     " 一切 全部 各种 许多 不少 大量 少量 有些 一点 多数 大部分 整个 别的 好几 一次 两次 一起 互相"
     // auxiliaries
     " 应当 愿意 不会 不用 不必 都能 也能 才能 都会 就要 也要 都要 使得 只能"
     // adverbs
     " 特别 比较 十分 相当 稍微 有点 点儿 几乎 差不多 大约 大概 大致 也许 或许 肯定 当然 其实 确实 真正 真的 甚至 反而 尤其 尤其是 只是"
     " 仅仅 曾经 刚刚 通常 一般 偶尔 很少 逐渐 渐渐 慢慢 赶紧 最后 终于 照样 仍然 依然 同样 容易 很快 这么 那么 多么 这时 那时 其次 再次"
     " 越来越 一边 至少"
     // other conjunctions, prepositions and pronouns
     " 不过 然而 不但 与其 不如 以便 无论 不管 除了 以外 之外 之间 另外 而是 总而言之 这儿 那儿"},
    {"ja",
     "の に は を が と で も や から まで より へ です でした "
     "でしょう でしょ ます ました ません ましょう しょう "
     "ください くだ さい する して した します しない しま "
     "され される せる させる いる いた います いない ある "
     "あり あります あった ない なく なる なり なっ なります "
     "こと もの ため よう これ それ あれ どれ この その あの "
     "どの ここ そこ あそこ など また および ので のに けど "
     "けれど でも だけ ほど くらい ぐらい しか なら ながら "
     "について による によって として という といった とても "
     "もっと とき 場合 方法 ように られる れる たい たち さん "
     "ね よ か な だ って たり そのため せん にし ことに すぐ "
     "すると たら できる でき できます できない られ させ にも "
     "には では とは への からの での との ても もし まず "
     "さらに "
     "同じ あと よく いつも 必ず しまう しまい しまっ したら"
     // interrogatives and relatives
     " なん どう どうして なぜ いつ どこ だれ どんな どちら どっち いくつ いくら いかが"
     // quantifiers
     " 全部 すべて 全て みんな みな 多く 多い 少ない 少し すこし たくさん いくつか いろいろ 色々 様々 さまざま それぞれ 一つ ひとつ 二つ 一度"
     " 一回 ほか 他の ずつ ばかり"
     // auxiliaries
     " すぎる すぎ 過ぎる 過ぎ やすい やす すく すか にくい づらい らく たく たか たけ べた みる おく おい おき まっ くる きた いく てい"
     " てく もらう あげる くれる そう しそう らしい みたい はず わけ つもり ところ まま ほう いい よい ろう じゃ しよう かも ですが"
     // adverbs
     " しっかり そのまま このまま あのまま ちょっと かなり ごく もう まだ ずっと ぜひ なるべく できるだけ ほとんど 特に 例えば たとえば きちんと"
     " ちゃんと ゆっくり じっくり だんだん どんどん すでに やはり やっぱり 実は 本当に 絶対に 常に 時々 ときどき たまに 次に 最後 最初 一緒"
     " まったく 全然 なかなか けっこう 結構 意外と 非常 十分 たっぷり こまめ あまり たいてい 一番 いちばん 最も 再び 改めて 早め 既に ただ"
     " ただし なお 一方 つまり やがて ついに おそらく たぶん きっと もちろん"
     // other conjunctions, prepositions and pronouns
     " しかし だから そして それで それから ところが けれども なので それでも"},
    {"ko",
     "그 이 저 것 수 등 및 또는 그리고 하지만 에서 으로 에게 "
     "있습니다 합니다 입니다 됩니다 없습니다 같습니다 있어요 "
     "해요 돼요 이에요 예요 있는 없는 하는 되는 있다 없다 하다 "
     "되다 있고 있게 있으며 있을 하고 하면 하여 해서 하게 되어 "
     "되고 한 된 할 될 것이 것을 것은 것도 것입니다 것이다 "
     "것으로 것과 것의 수도 수는 수가 수를 수로 등을 등이 등의 "
     "등은 등도 등과 가장 더 잘 또 또한 그래서 그러나 때문에 "
     "위해 위한 통해 대한 대해 같은 같이 이런 그런 이렇게 "
     "그렇게 너무 매우 아주 정말 바로 모두 모든 각 어떤 무엇 왜 "
     "어떻게 언제 어디 누구 우리 나 너 당신 그들 이것 그것 저것 "
     "여기 거기 때 중 안 후 혹은 를 을 은 는 가 의 에 로 와 과 도 "
     "만 자주 자신 자신의 자신을 자신이 "
     "주는 주고 주면 주어 줘 말고 말아야 않는 않고 않게 않도록 "
     "않으면 않아 있으니 있으면 있어 있어서 있지만 있도록 없이 "
     "없고 없어 없으면 해야 하지 해도 하기 되면 되지 정도 보통 "
     "항상 매번 꼭"
     // interrogatives and relatives
     " 누가 누구나 누구든지 무엇을 무엇이 무엇인지 뭔가 어느 어디서 어디에 어디든 언제나 얼마 얼마나 얼마든지 어떠한"
     // quantifiers
     " 많은 많이 많다 많고 많으면 많아 적은 적게 적어도 조금 조금씩 약간 여러 몇몇 대부분 전부 하나 하나하나 다섯"
     // auxiliaries
     " 있었다 있던 있기 있음 없을 없게 없지만 없어서 않다 않은 않을 않아도 않아서 않지만 않았다 않기 싶다 싶은 싶을 싶으면 싶다면 싶어 싶어서"
     " 싶지만 싶고 같다 같고 같아 같아서 같으면 같은데 보면 보는 봐도 봐야 보니 줘야 했다 했던 하던 하며 하므로 하니 된다 됐다 돼서 돼야"
     " 되기 되며 되어야 버리다 버리고 버려 버린 버릴 두고 두면 두어 놓고 놓으면 놓아 만큼 대로 채로 이다 이고 이며 이라 이라고 이라는 이라면"
     " 인데 이지만 이었다 였다"
     // adverbs
     " 진짜 가끔 이미 벌써 아직 다시 먼저 그냥 거의 특히 제일 충분히 천천히 미리 계속 오래 금방 반드시 절대 절대로 그대로 함께 서로 따로"
     " 별로 좀처럼 쉽게 빨리 흔히 대개 대체로 주로 직접 대략 혹시 아마 물론 역시 게다가 그러면 그러니까 그런데 그래도 따라서 다만 오히려 만약"
     " 만일 비록 꾸준히"},
    {"th",
     "และ ที่ ของ ใน เป็น มี ได้ ให้ "
     "ไป จะ ว่า กับ การ ความ แต่ หรือ "
     "ก็ ไม่ นี้ นั้น อยู่ คือ แล้ว "
     "เพื่อ จาก โดย ถ้า หาก เมื่อ "
     "ซึ่ง อย่าง ต้อง ควร ทำ มา ยัง "
     "ด้วย คุณ เรา เขา ผม ฉัน ครับ "
     "ค่ะ นะ จึง ทั้ง แบบ เช่น ทุก "
     "บาง อีก เลย มาก ถูก ใช้ กัน "
     "ขึ้น ลง ออก เข้า แค่ เท่านั้น "
     "สามารถ อาจ จน ถึง ตาม ระหว่าง "
     "ก่อน หลัง สำหรับ ไว้ พวก เฉพาะ "
     "เรื่อง อะไร ไหน อย่างไร ยิ่ง "
     "เพราะ นั่น แห่ง ต่อ แม้ "
     "ดังนั้น ประมาณ กว่า ทำให้ "
     "ได้แก่ เอง นี่ เคย กำลัง สิ่ง "
     "บ่อย มัก เสมอ ทันที ตัว ครั้ง "
     "ชิ้น หนึ่ง แต่ละ เดิม เกิน "
     "ค่อย"
     // interrogatives and relatives
     " ใคร ทำไม เมื่อไร ไหร่ เท่าไร เท่า ไง กี่ ผู้ อัน ใด ก็ตาม"
     // quantifiers
     " ทั้งหมด ส่วน เพียง ละ ต่างๆ ต่าง บ้าง สอง สาม สี่ ห้า หก เจ็ด แปด เก้า สิบ"
     " น้อย มากมาย หลาย เดียว เดียวกัน ทีละ"
     // auxiliaries
     " คง น่า โดน ไหว ไม่มี ก็ได้"
     // adverbs
     " จริง จริงๆ ค่อน เกือบ แทบ ช้า เร็ว ง่าย ง่ายๆ เหมือน ตอน ขณะ ทั้งนี้ นอกจาก"
     " ที่สุด สัก หน่อย ค่อยๆ บางที ทั้งๆ นั่นเอง ปกติ ทั่วไป เป็นต้น โดยตรง"
     // other conjunctions, prepositions and pronouns
     " แม้ว่า จนกว่า"},
};

// Masks are 32 bits wide and entry i is stored as bit i, so this may not grow past 32. The table
// has 21 entries now, and the last one, Thai, uses bit 20.
constexpr std::size_t LANGS = sizeof(STOP_LISTS) / sizeof(STOP_LISTS[0]);

// Turns a language code into its one-bit mask by its place in the table: "fr" is entry 2 and gives
// 4, "ar" is entry 12 and gives 4096. The search is linear, which is why stop_languages() keeps
// its two results in statics instead of asking again for each word.
std::uint32_t language_bit(std::string_view code) {
  // The 1 is an unsigned 32-bit value before the shift, so the shift stays well defined up to bit
  // 31. A plain int would reach its sign bit there.
  for (std::size_t i = 0; i < LANGS; ++i)
    if (code == STOP_LISTS[i].code) return std::uint32_t{1} << i;
  // A code without a list yields an empty mask. Or-ing it into a result adds no language and
  // testing against it never matches, so callers need no separate error case.
  return 0;
}

// Arabic, Persian and Urdu write their short vowels, doubled consonants and
// the elongation stroke as optional marks (U+0640, U+064B to U+065F, U+0670):
// كثيرًا and كثيرا are one word. Words are looked up without them.
bool arabic_mark_at(std::string_view w, std::size_t i) {
  // The four ranges of marks share the UTF-8 lead byte 0xD9, so that byte is tested first and
  // nearly all other text leaves here. The cast matters where char is signed: 0xD9 would then be
  // negative and never compare equal. 0xD9 can't be a continuation byte, since those run from 0x80
  // to 0xBF, so probing each byte offset of a valid word can't hit the middle of another
  // character. A lead byte at the very end of the word counts as no mark.
  if (static_cast<unsigned char>(w[i]) != 0xD9 || i + 1 >= w.size()) return false;
  const auto n = static_cast<unsigned char>(w[i + 1]);
  // The second bytes of the marks: 0x80 is U+0640, 0x8B to 0x9F are U+064B to U+065F, and 0xB0 is
  // U+0670. Ordinary Arabic letters with the same lead byte, such as those from U+0641 to U+064A
  // (0x81 to 0x8A), fall between the first two tests and are kept.
  return n == 0x80 || (n >= 0x8B && n <= 0x9F) || n == 0xB0;
}

// Lets stop_languages() skip building a second string for the common word that carries no mark.
bool has_arabic_mark(std::string_view w) {
  for (std::size_t i = 0; i < w.size(); ++i)
    if (arabic_mark_at(w, i)) return true;
  return false;
}

// Applied to the list entries when the map is built and to each looked-up word that has a mark, so
// both sides of the comparison have the same shape. The Urdu entry فوراً, for instance, is stored
// as فورا and so shares one key with the Arabic entry. A word made of marks alone comes out empty
// and then matches no list.
std::string without_arabic_marks(std::string_view w) {
  std::string out;
  out.reserve(w.size());
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (arabic_mark_at(w, i)) {
      // A mark takes two bytes. This steps onto the second one and the loop's own increment steps
      // past it. Without it the stray second byte would be copied into the result and the word
      // would no longer be valid UTF-8.
      ++i;
      continue;
    }
    out.push_back(w[i]);
  }
  return out;
}

// The Korean auxiliary predicates whose stem ends in a consonant (있다 "be",
// 없다 "not be", 않다 "not", 싶다 "want to", 같다 "seem, same") take their
// endings as syllables of their own, so their common inflections are the
// stem followed by one of these: plain endings, then those that begin with
// the stem's vowel (어 after 있, 없, 싶; 아 after 않, 같). The polite styles
// are read by their endings below.
constexpr std::string_view KOREAN_AUXILIARY_STEMS[] = {"있", "없", "싶", "않", "같"};
// These follow all five stems without change: 없 and 으면 give 없으면, 않 and 도록 give 않도록. An ending that
// changes with the vowel of the stem belongs in the next table, because nothing here is rewritten.
constexpr std::string_view KOREAN_PLAIN_ENDINGS[] = {
    "다",   "는",   "고",   "지",   "지만", "기",   "게",     "도록",   "던",
    "음",   "은",   "을",   "으면", "으니", "으며", "으나",   "으므로", "으면서",
    "는데", "다면", "다고", "다는", "다가", "거나", "든지",   "기에",   "기도",
    "기는", "기를", "기가", "을까", "는지", "을지", "으려면", "으니까", "은데"};
// Each entry has to begin with the syllable 어 or 었. korean_auxiliary_forms() overwrites exactly
// that first syllable for the stems that take 아, so an entry starting with another syllable would
// be damaged for 않 and 같.
constexpr std::string_view KOREAN_VOWEL_ENDINGS[] = {"어",     "어서", "어도", "어야",   "어라",
                                                     "었다",   "었던", "었고", "었지만", "었는데",
                                                     "었으면", "었을", "었어", "었으니"};

// Builds the full product of stems and endings: 36 plain and 14 vowel endings for each of 5 stems,
// 250 forms in all. Many of them, such as 있지만, are also written out in the Korean list. That is
// harmless, since stop_words() only sets the same bit a second time. It runs once, while that map
// is built.
std::vector<std::string> korean_auxiliary_forms() {
  std::vector<std::string> out;
  for (const std::string_view stem : KOREAN_AUXILIARY_STEMS) {
    // The choice is made by naming the two stems, not by inspecting their vowel. A new stem of
    // this kind has to be added to this test as well as to the stem table, or it will get the 어
    // forms.
    const bool bright = stem == "않" || stem == "같";  // takes 아, 았
    for (const std::string_view e : KOREAN_PLAIN_ENDINGS)
      out.push_back(std::string(stem).append(e));
    for (const std::string_view e : KOREAN_VOWEL_ENDINGS) {
      std::string ending(e);
      // Hangul syllables take three bytes each in UTF-8, so replacing bytes 0 to 2 swaps one whole
      // syllable and keeps the rest. For 같, 었다 becomes 았다 and the form is 같았다; for 않, 어서 becomes
      // 아서 and the form is 않아서. The other three stems use the ending as it stands in the table.
      if (bright) ending.replace(0, 3, e.starts_with("었") ? "았" : "아");
      out.push_back(std::string(stem).append(ending));
    }
  }
  return out;
}

// Every stop word with the languages whose lists hold it, one bit each: one
// look-up per word answers for all languages at once.
const std::unordered_map<std::string, std::uint32_t>& stop_words() {
  // A function-local static: the lambda runs on the first call, the language guarantees this
  // happens once even with several threads, and later calls only read. The returned reference
  // stays valid until the program ends, and because the map is const nobody can add words after it
  // is built.
  static const std::unordered_map<std::string, std::uint32_t> map = [] {
    std::unordered_map<std::string, std::uint32_t> out;
    // Cuts each list at its spaces and gives each word the bit of that list. A word found in
    // several lists collects several bits: "die" stands in the German list (entry 3) and the Dutch
    // list (entry 6), so bits 3 and 6 are both set under one key.
    for (std::size_t i = 0; i < LANGS; ++i) {
      std::string_view all = STOP_LISTS[i].words;
      std::size_t pos = 0;
      while (pos < all.size()) {
        std::size_t end = all.find(' ', pos);
        // The last word of a list has no space after it; the end of the string closes it instead.
        if (end == std::string_view::npos) end = all.size();
        // An empty piece, which comes from a doubled or trailing space, is skipped. Otherwise an
        // empty string would become a stop word. The bit is or-ed in and not assigned, since an
        // assignment would erase the languages of earlier lists.
        if (end > pos)
          out[without_arabic_marks(all.substr(pos, end - pos))] |= std::uint32_t{1} << i;
        // Steps over the space. After the last word this is one past the size of the list, which
        // still ends the loop because the condition compares with "less than".
        pos = end + 1;
      }
    }
    // The generated Korean forms join the same map after the lists, so at look-up time they are
    // ordinary entries. The polite endings are different: they are open-ended and can't be listed,
    // so stop_languages() tests them word by word.
    const std::uint32_t korean = language_bit("ko");
    // The vector of forms is a temporary that lives until the loop ends, so its strings can be
    // moved into the map as keys without copying.
    for (auto& form : korean_auxiliary_forms()) out[std::move(form)] |= korean;
    return out;
  }();
  return map;
}

// Gives the mask of languages whose list holds exactly this word, or 0 if none does. The word has
// to be in lower case and free of Arabic marks already, as the keys are. It covers the lists and
// the generated Korean forms but not the rules for polite endings and clitics, so callers that
// want the full answer go through stop_languages().
std::uint32_t listed_languages(const std::string& w) {
  const auto& map = stop_words();
  // Uses find() and not operator[]: the map is const, and an unknown word must not be added as an
  // entry.
  const auto it = map.find(w);
  return it == map.end() ? 0 : it->second;
}

// Korean predicates in the polite styles end in one of these: the formal 니다
// (있습니다, 합니다, 중요합니다), the honorific 세요 (하세요, 주세요) and the
// informal polite endings of a verb stem (있어요, 좋아요, 이에요, 할까요,
// 걸리나요, 같네요, 좋군요, 하지요, 있는데요, 있거든요). They are inflected
// verbs and adjectives, never a term; the nouns in 요 (필요, 중요, 주요)
// end otherwise.
constexpr std::string_view KOREAN_POLITE_ENDINGS[] = {"니다", "세요", "어요", "아요", "해요",
                                                      "에요", "예요", "까요", "나요", "네요",
                                                      "군요", "지요", "데요", "든요"};

// Compares bytes at the end of the word. This can't match half a syllable, because every ending
// starts with a UTF-8 lead byte. 있어요 has nine bytes and ends in the six of 어요, so it matches.
bool korean_polite_predicate(std::string_view w) {
  // The word has to be longer than the ending, so a bare 세요 is no match: there has to be a stem in
  // front of it.
  return std::any_of(std::begin(KOREAN_POLITE_ENDINGS), std::end(KOREAN_POLITE_ENDINGS),
                     [&](std::string_view e) { return w.size() > e.size() && w.ends_with(e); });
}

// Arabic writes the conjunctions و "and" and ف "so" and the prepositions
// ب "with", ل "for" and ك "like" onto the next word: ومن, وكثير, فإذا,
// بذلك, لهذا. A word made of one of them and a stop word is a stop word; a
// preposition, or ف, only before a stop word of three letters or more, since
// with a shorter one they make content words (فهم "understanding" is ف and
// هم, فقد "loss" is ف and قد). و or ف may come before a preposition
// (وبذلك, فلذلك).
constexpr std::string_view ARABIC_CONJUNCTIONS[] = {"و", "ف"};
// Each of these, like the conjunctions above, is a single letter that is cut off by its byte
// length. The two tables are kept apart because they combine in one order only, a conjunction and
// then a preposition, and because the length limit is lifted for و alone.
constexpr std::string_view ARABIC_PREPOSITIONS[] = {"ب", "ل", "ك"};

// Decides whether what is left after cutting off a clitic is an Arabic stop word. Only the Arabic
// bit counts, so a remainder that stands just in the Persian or Urdu list is not enough. With
// short_ok false, بذلك passes, since ذلك has three letters and is listed, while فقد does not,
// since قد has two.
bool arabic_stop_after(std::string_view rest, bool short_ok, std::uint32_t arabic) {
  // The empty case arises when the word is nothing but the clitic letter. The length is counted in
  // code points and not in bytes: these letters take two bytes each, so a byte count would let
  // two-letter remainders through.
  if (rest.empty() || (!short_ok && unicode::length(rest) < 3)) return false;
  return (listed_languages(std::string(rest)) & arabic) != 0;
}

// Tries a lone preposition first, then a conjunction with either a stop word or a preposition and
// a stop word behind it. At most two letters are removed this way. For وبذلك the first step fails
// because the word begins with و; removing it leaves بذلك, which isn't listed itself, but removing
// ب leaves ذلك, which is.
bool arabic_clitic_stop(std::string_view w, std::uint32_t arabic) {
  // Shared by both steps: once for the whole word, once for what follows a conjunction. The
  // remainder is tested against the strict length limit in both places.
  const auto with_preposition = [&](std::string_view v) {
    for (const std::string_view p : ARABIC_PREPOSITIONS)
      if (v.starts_with(p) && arabic_stop_after(v.substr(p.size()), false, arabic)) return true;
    return false;
  };
  if (with_preposition(w)) return true;
  for (const std::string_view c : ARABIC_CONJUNCTIONS) {
    if (!w.starts_with(c)) continue;
    const std::string_view rest = w.substr(c.size());
    // Passing c == "و" as short_ok lets و stand before a two-letter stop word, so ومن is
    // recognised through من, while ف needs a remainder of at least three letters. If the remainder
    // isn't a stop word as a whole, it gets one more chance as a preposition and a stop word.
    if (arabic_stop_after(rest, c == "و", arabic) || with_preposition(rest)) return true;
  }
  return false;
}

// The full answer to "in which languages is this a stop word": the lists first, then the Korean
// rule, then the Arabic one, all in one mask. content_word() tests the mask against the languages
// of a page, page_language() counts its bits and is_stop_word() asks whether it is non-zero, so a
// rule added here reaches all three. The word has to be in lower case already.
std::uint32_t stop_languages(const std::string& word) {
  // Looked up on the first call and then kept, because this function runs at least once for each
  // token of each page.
  static const std::uint32_t korean = language_bit("ko");
  static const std::uint32_t arabic = language_bit("ar");
  const bool marked = has_arabic_mark(word);
  const std::string bare = marked ? without_arabic_marks(word) : std::string();
  // Refers to the stripped copy or to the caller's string without copying either. This works
  // because both sides of the choice are named strings of the same const type, and because bare
  // lives until the function returns.
  const std::string& w = marked ? bare : word;
  std::uint32_t m = listed_languages(w);
  if (korean_polite_predicate(w)) m |= korean;
  // The clitic rule builds and looks up further strings, so it is skipped when the list has
  // already answered. Skipping it loses nothing, since all it could add is the bit that is already
  // set.
  if (!(m & arabic) && arabic_clitic_stop(w, arabic)) m |= arabic;
  return m;
}

// French and Italian write an article, a pronoun or a preposition elided
// onto the next word ("l'apprentissage", "qu'il", "dell'acqua"): the word
// is scored without it.
const std::unordered_set<std::string>& elided_words(std::string_view code) {
  // The answer for languages without elision. Callers always get a real set by reference, and
  // tfidf_terms() can skip its stripping loop when the set is empty. The sets are statics, so the
  // references stay valid for the rest of the program.
  static const std::unordered_set<std::string> none;
  // Each entry includes its apostrophe, because strip_elision() looks up everything up to and
  // including it. The apostrophe has to be the plain one, to which words() reduces the typographic
  // form.
  static const std::unordered_set<std::string> fr = {"l'",      "d'",      "qu'",    "n'", "s'",
                                                     "j'",      "c'",      "m'",     "t'", "jusqu'",
                                                     "lorsqu'", "puisqu'", "quoiqu'"};
  static const std::unordered_set<std::string> it = {
      "l'",     "un'", "dell'", "all'", "nell'", "dall'", "sull'", "coll'", "quest'",
      "quell'", "d'",  "c'",    "s'",   "m'",    "t'",    "v'",    "n'",    "gl'"};
  // If a further language gets a set here, the list of codes that tfidf_terms() uses for the
  // keyword needs it too. Otherwise the keyword's bare word would not be recognised on pages of
  // that language.
  if (code == "fr") return fr;
  if (code == "it") return it;
  return none;
}

// Shortens the word in place when the part before its first apostrophe is a known elided form.
// "l'apprentissage" has the apostrophe at index 1, "l'" is in the French set, and two bytes are
// erased. "aujourd'hui" stays whole because "aujourd'" is in neither set, and so does "quelqu'un",
// which the French list holds in full.
void strip_elision(std::string& w, const std::unordered_set<std::string>& elided) {
  const std::size_t apostrophe = w.find('\'');
  // Without an apostrophe there is nothing to do. With one as the last character there is no word
  // behind it, and erasing would leave an empty string.
  if (apostrophe == std::string::npos || apostrophe + 1 >= w.size()) return;
  if (elided.count(w.substr(0, apostrophe + 1))) w.erase(0, apostrophe + 1);
}

// The mask of the first table entry, written as a constant. It equals language_bit("en") only
// while English is at index 0.
constexpr std::uint32_t ENGLISH = 1;

// Decides which characters continue a word in words(); a character that fails here, other than an
// apostrophe inside a word, ends it.
bool word_char(char32_t c) {
  if (c < 0x80) return ascii::is_alnum(static_cast<char>(c));
  if (unicode::is_alnum(c)) return true;
  // Vowel signs and other marks belong to the letter before them (Hindi,
  // Bengali, Thai, Arabic diacritics).
  if (unicode::combining_class(c) != 0) return true;
  // The combining class doesn't catch all marks: the Hindi vowel sign ा (U+093E) is a mark with
  // class 0. Its general category begins with M, as with all marks, and that is what is tested
  // here. Without this test a word such as काम would break apart at its vowel sign.
  const std::string cat = unicode::category(c);
  return !cat.empty() && cat[0] == 'M';
}

// U+2019 is also the closing single quotation mark, so one after a word may be the end of a
// quotation and not part of the word. words() takes it in either way and removes it again if
// nothing follows.
bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

// The parameter is an unsigned char so that bytes of 0x80 and above compare as large numbers; as
// signed chars they would be negative and pass as ASCII. An empty string counts as ASCII.
bool ascii_only(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](unsigned char c) { return c < 0x80; });
}

// A word worth scoring: no stop word of the page's language or of English,
// no number, not too short (three letters for ASCII words, two code points
// otherwise).
bool content_word(const std::string& w, std::uint32_t stop_mask) {
  // The cheap tests come before the stop-word look-up. Only words made of digits alone are
  // dropped, so "2024" goes while "mp3" stays. An empty string passes this line and is rejected by
  // the next one, having fewer than three characters.
  if (!w.empty() && ascii::all_digits(w)) return false;
  // ASCII words are measured in bytes, which equal characters there, and others in code points.
  // "ai" is too short with two letters, but "öl", also two letters, is kept, and so are
  // two-character Chinese or Japanese words.
  if (ascii_only(w) ? w.size() < 3 : unicode::length(w) < 2) return false;
  // Only the languages in the mask count. On an English page the mask is 1, so "die", a stop word
  // in German and Dutch, is kept as content; on a German page it is dropped.
  return (stop_languages(w) & stop_mask) == 0;
}

// The language a page uses most (by hits on the stop lists); ties go to the
// earlier language of the table.
std::size_t page_language(const std::vector<std::string>& tokens) {
  // One counter per table entry. A token adds one to each language that has it as a stop word, so
  // words shared between languages don't separate them, and the words particular to one language
  // decide. With no tokens, or none on any list, all counters stay 0 and the result is index 0,
  // English. The result is an index into STOP_LISTS, not a mask.
  std::vector<int> hits(LANGS, 0);
  for (const auto& t : tokens) {
    std::uint32_t m = stop_languages(t);
    // Walks the mask from the lowest bit and stops as soon as no set bit is left, so a word on no
    // list costs nothing here. With bits 3 and 6 set, the loop raises hits[3] and hits[6] and ends
    // after the seventh step.
    for (std::size_t i = 0; m; ++i, m >>= 1)
      if (m & 1) ++hits[i];
  }
  // max_element returns the first of several equal maxima, and this is what makes the table order
  // decide ties.
  return static_cast<std::size_t>(std::max_element(hits.begin(), hits.end()) - hits.begin());
}

}  // namespace

// Reads the text once from left to right and collects the current word in cur as UTF-8. Characters
// that belong to a word are appended, and others call flush, which hands the word out in lower
// case. The two flags remember what cur contains, so that flush knows whether it needs Unicode
// lower-casing or dictionary segmentation. Separators leave no trace in the result: two words in
// the list may have had more than a space between them.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool cur_ascii = true;
  bool cur_unspaced = false;
  // Closes the current word and resets the state for the next one. Calling it with nothing
  // collected adds nothing, so runs of spaces and punctuation need no special case. Trailing
  // apostrophes are removed first, because the typographic one is taken in before it is known
  // whether a letter follows.
  auto flush = [&] {
    while (!cur.empty() && cur.back() == '\'') cur.pop_back();
    // One character of an unspaced script sends the whole run to the word breaker, including Latin
    // letters or digits written directly against it. One run can therefore give several words.
    if (cur_unspaced) {
      for (const auto& w : unicode::word_break(cur)) out.push_back(unicode::lower(w));
    } else if (!cur.empty()) {
      // ASCII letters were lower-cased as they were read, so a pure ASCII word can be stored as it
      // is. Any other word still has its original capitals here.
      out.push_back(cur_ascii ? cur : unicode::lower(cur));
    }
    cur.clear();
    cur_ascii = true;
    cur_unspaced = false;
  };
  // Valid text is read in place. Only text with broken UTF-8 is copied and repaired, since the
  // loop below trusts the lead byte for the length of a character. The copy is declared before the
  // view because src may point into it.
  const std::string clean = unicode::is_valid_utf8(text) ? std::string() : unicode::sanitize(text);
  const std::string_view src = clean.empty() ? text : std::string_view(clean);
  std::size_t i = 0;
  while (i < src.size()) {
    // Taken as unsigned so that the comparisons with 0x80, 0xE0 and 0xF0 work where char is
    // signed.
    const auto b = static_cast<unsigned char>(src[i]);
    if (b < 0x80) {
      if (ascii::is_alnum(src[i])) {
        cur.push_back(ascii::lower(src[i]));
      } else if (b == '\'' && !cur.empty() && i + 1 < src.size() && ascii::is_alnum(src[i + 1])) {
        // The plain apostrophe stays only inside a word, with something collected before it and an
        // ASCII letter or digit after it. "don't" is thus one word, matching its entry in the
        // English list, while the quotation marks around 'word' are dropped.
        cur.push_back('\'');
      } else {
        // Any other ASCII character ends the word, the hyphen and the full stop included:
        // "on-page" gives "on" and "page".
        flush();
      }
      ++i;
      continue;
    }
    // One multi-byte character.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    // Keeps the slice inside the text if the last character is shorter than its lead byte
    // announces.
    if (i + len > src.size()) len = src.size() - i;
    const std::u32string cp = unicode::to_u32(src.substr(i, len));
    // If nothing decodes, the replacement character stands in. It is neither a letter nor a mark,
    // so the bytes act as a separator.
    const char32_t c = cp.empty() ? 0xFFFD : cp[0];
    if (word_char(c)) {
      // The original bytes are copied, not the decoded character. Clearing cur_ascii next makes
      // flush lower-case the whole word with the Unicode function.
      cur.append(src.substr(i, len));
      cur_ascii = false;
      // Runs of scripts written without spaces are segmented with the
      // Unicode layer's dictionary word breaking.
      cur_unspaced = cur_unspaced || unicode::unspaced_script(c);
    } else if (is_apostrophe(c) && !cur.empty()) {
      // Here, unlike with the plain apostrophe, the next character isn't checked. "dogs’" is
      // collected as "dogs'" and flush then cuts the apostrophe off.
      cur.push_back('\'');  // the typographic apostrophe reads as the plain one
    } else {
      flush();
    }
    // Shared by all three branches above; len is at least 1 because i is inside the text, so the
    // loop always moves on.
    i += len;
  }
  // The text may end in the middle of a word, with no separator to hand it out.
  flush();
  return out;
}

// No page language is involved: a hit in any list or rule is enough, so "die" is a stop word here
// even in an English heading. The caller has to pass the word in lower case, as words() returns
// it. Elided forms are looked up as they stand.
bool is_stop_word(std::string_view lowered_word) {
  return stop_languages(std::string(lowered_word)) != 0;
}

// The codes come in table order, so the position of a code in the result is also its bit number in
// the masks. They are copied into strings that belong to the caller.
std::vector<std::string> stop_list_languages() {
  std::vector<std::string> out;
  for (const auto& list : STOP_LISTS) out.emplace_back(list.code);
  return out;
}

// Scoring. Each page is one document. A term is a content word, or two
// content words next to each other (a stop word, a number or punctuation
// breaks the pair). Per page, tf = occurrences / the page's term count; idf
// is the smoothed ln((1 + N) / (1 + df)) + 1, so a term that every page uses
// still counts (those are the topic's shared vocabulary); the score of a
// term is its mean tf * idf over all pages. Only terms on at least two pages
// are kept, so one page's own vocabulary does not lead. The keyword's own
// words are left out, and a phrase made only of them too.
std::vector<std::string> tfidf_terms(const std::vector<std::string>& texts,
                                     std::string_view keyword, int want) {
  // Without pages there is nothing to rank, and a count of zero or less asks for nothing. Past
  // this line n_docs is at least 1, so the later division by it is sound.
  if (want <= 0 || texts.empty()) return {};
  std::unordered_set<std::string> keyword_words;
  // The language of each page is found later and can differ from page to page, so the keyword is
  // stored in all shapes it may have there: as written, and without a French or an Italian
  // elision. The keyword "l'acqua" puts both "l'acqua" and "acqua" into the set, and the page
  // token matches whether or not its page was stripped.
  for (auto w : words(keyword)) {
    keyword_words.insert(w);
    for (const char* code : {"fr", "it"}) {
      // strip_elision() edits in place, so it works on a fresh copy for each language; w itself
      // has to stay whole for the second pass. If nothing was removed, the insert below meets a
      // word that is already in the set and changes nothing.
      std::string bare = w;
      strip_elision(bare, elided_words(code));
      keyword_words.insert(bare);
    }
  }

  // The number of pages that contain a term, however often each uses it. It has to be complete
  // before any score is computed, which is why scoring is a second loop over the pages.
  std::unordered_map<std::string, int> df;
  // One table of term counts per page, at the same index as in texts. totals uses that index too.
  std::vector<std::unordered_map<std::string, int>> tf(texts.size());
  std::vector<int> totals(texts.size(), 0);
  for (std::size_t d = 0; d < texts.size(); ++d) {
    // Must not grow or be reordered while the counting loop runs, because prev points at elements
    // of this vector.
    std::vector<std::string> tokens = words(texts[d]);
    // Has to come before the elisions are stripped, since the language decides which elisions
    // apply.
    const std::size_t lang = page_language(tokens);
    // For a French page, entry 2, the mask is 1 | 4 = 5. For an English page both parts are the
    // same bit and the mask is 1.
    const std::uint32_t stop_mask = ENGLISH | (std::uint32_t{1} << lang);
    const auto& elided = elided_words(STOP_LISTS[lang].code);
    // Has to come before content_word() sees the tokens: "qu'il" becomes "il", which the French
    // list then rejects, and "l'eau" becomes "eau" and is counted together with the plain form.
    if (!elided.empty())
      for (auto& t : tokens) strip_elision(t, elided);
    auto& counts = tf[d];
    // The content word directly before the current one, or null at the start of the page and after
    // a rejected token. It alone decides whether a pair can be formed.
    const std::string* prev = nullptr;
    for (const auto& t : tokens) {
      if (!content_word(t, stop_mask)) {
        // Forgetting the previous word keeps pairs to true neighbours in the token list. In "cost
        // of living" the word "of" is rejected here, so "cost living" is never counted as a
        // phrase.
        prev = nullptr;
        continue;
      }
      // A word of the keyword isn't counted alone, but it may still be half of a pair. With the
      // keyword "running shoes", the text "trail running shoes" gives "trail" and "trail running";
      // "running shoes" is left out because both halves are the keyword's own.
      const bool own = keyword_words.count(t) > 0;
      if (!own) ++counts[t];
      if (prev && !(own && keyword_words.count(*prev))) {
        // The two words are joined with one space. Words never contain a space themselves, so a
        // pair can't collide with a single word in the same table.
        std::string pair;
        pair.reserve(prev->size() + 1 + t.size());
        pair.append(*prev).push_back(' ');
        pair.append(t);
        ++counts[pair];
      }
      // Also set for the keyword's own words, so that they can pair with the next word. The
      // pointer stays valid because tokens is not changed in this loop.
      prev = &t;
    }
    int total = 0;
    // Each distinct term appears once in counts, so df rises by one per page while total adds up
    // all occurrences. Single words and pairs both go into total. In the "trail running shoes"
    // example it is 2.
    for (const auto& [term, n] : counts) {
      total += n;
      ++df[term];
    }
    totals[d] = total;
  }

  // Held as a double so that the divisions below are not done in integers. Pages without any term
  // are included.
  const double n_docs = static_cast<double>(texts.size());
  std::unordered_map<std::string, double> score;
  for (std::size_t d = 0; d < texts.size(); ++d) {
    // A page with no terms has nothing to add, and the check keeps the division by totals[d] away
    // from zero. Such a page still counts in n_docs, so it lowers the mean of each term and raises
    // its idf slightly.
    if (totals[d] == 0) continue;
    for (const auto& [term, n] : tf[d]) {
      const int f = df[term];
      // With a single page no term can reach 2, so the result is then empty.
      if (f < 2) continue;
      // With 10 pages, a term on all of them gets ln(11 / 11) + 1 = 1, and a term on 2 of them
      // gets ln(11 / 3) + 1, about 2.30. The factor never falls below 1, because f can't exceed
      // the number of pages.
      const double idf = std::log((1.0 + n_docs) / (1.0 + f)) + 1.0;
      // Dividing each share by n_docs makes the sum a mean over all pages, with pages that lack
      // the term counting as 0. Take 4 pages and a term that makes up 3 of 60 terms on one and 1
      // of 50 on another: idf is ln(5 / 3) + 1, about 1.51, and the score is (0.05 + 0.02) * 1.51
      // / 4, about 0.026.
      score[term] += (static_cast<double>(n) / totals[d]) * idf / n_docs;
    }
  }
  // A hash map has no useful order and can't be sorted, so the entries are copied into a vector.
  std::vector<std::pair<std::string, double>> ranked(score.begin(), score.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    // Highest score first, and equal scores in byte order of the term. Without the second rule,
    // tied terms would come out in the order of the hash table, and the cut-off at want could pick
    // different ones from one standard library to another. Comparing the doubles exactly keeps the
    // ordering consistent, as std::sort requires; a tolerance would not.
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<std::string> out;
  for (const auto& [term, s] : ranked) {
    // want is positive here, so the cast compares two ordinary ints. The list can be shorter than
    // want when fewer terms pass the two-page rule; it is not filled up with weaker ones.
    if (static_cast<int>(out.size()) >= want) break;
    out.push_back(term);
  }
  return out;
}

}  // namespace serp_client
