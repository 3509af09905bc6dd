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

// Small stop-word lists, one per output language: the function words that
// carry no topic. For languages written without spaces between words
// (Chinese, Japanese, Thai) the lists hold the pieces the dictionary word
// breaker cuts out of their particles, auxiliaries and endings.
// A page is scored with the list of the language it uses most, together with
// English, which pages of every language mix in.
struct StopList {
  const char* code;
  const char* words;  // space-separated
};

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
     "mustn't needn't"},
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
     "haya hayan suele suelen"},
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
     "seulement surtout vraiment tellement presque environ longtemps tôt tard cet si"},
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
     "daraus"},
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
     "circa presto ora allora dunque infatti inoltre ti vi nello negli"},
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
     "bastante"},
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
     "mee zeker zodra eigen erg"},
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
     "wtedy dopiero wciąż ciągle zwykle"},
    {"tr",
     "acaba ama ancak bir biri bu bunu da daha de defa diye en gibi hem hep her için "
     "ile ise kadar ki kim mi mu mı mü ne neden nasıl o olan olarak sonra şey şu "
     "ve veya ya yani onu ona onun onlar onları onların buna bunun bunlar şunu "
     "şuna bazı bütün tüm hiç çok az sık önce göre rağmen beri dolayı "
     "sırasında fakat çünkü eğer değil var yok olur olduğu olduğunu olmak "
     "olması ben sen biz siz bana sana bize size benim senin bizim sizin kendi "
     "kendini kendine şeyi zaten yine artık bile diğer aynı "
     "hemen asla hâlâ henüz sadece yalnızca genellikle mutlaka oldukça tamamen"},
    {"id",
     "ada adalah agar akan aku anda antara apa atau bagi bahwa banyak bisa dalam dan "
     "dari dengan di dia ini itu jika juga kami kamu karena ke kita lebih oleh pada "
     "para saat sangat saya sebagai sudah tidak untuk yang setelah sebelum mereka "
     "beberapa seperti setiap menjadi membuat hanya lagi masih belum telah sedang "
     "harus dapat ia nya tersebut hal saja paling sama semua sedikit sehingga namun "
     "tetapi serta maupun kalau ketika selama hingga sampai supaya tanpa atas yaitu "
     "ialah merupakan apakah bagaimana mengapa kapan mana siapa bukan jangan pun "
     "tentang secara terhadap sekitar baik "
     "mungkin lalu terlalu satu sendiri selalu sering kadang segera tetap"},
    {"vi",
     "anh bạn các cái cho có của cũng đã đang để đó được gì hay "
     "khi không là lại làm mà một này nên nhiều như những nơi rất "
     "sẽ thì trên trong và về vì với thể nếu nào hoặc chúng đến "
     "mình cần việc còn rằng bị ra vào lên xuống từ tới theo ngoài "
     "dưới sau trước giữa bằng hơn quá lắm nhất chỉ đều vẫn "
     "đây kia ấy sao thế vậy ít mọi mỗi từng cả hết ai tôi họ "
     "chị em nó ta luôn ngay khoảng "
     "hãy đừng chớ chưa cùng phải thường chú chiếc xuyên"},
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
     "لے لیں لیا لی لینا لیتا لیتی لیتے دے دینا "
     "دیتا دیتی دیتے جا جاؤ جائیں جانا جانے گیا "
     "گئی گئے چاہیے چاہئے سکے سکیں فوراً ابھی "
     "ہمیشہ کبھی اسی انہی اتنا اتنی رہیں رہو رہنا "
     "رہتا رہتی رہتے ورنہ"},
    {"ar",
     "أن أو إلى التي الذي على عن في قد كان كل لا لم "
     "ما مع من هذا هذه هو هي و ثم بين عند ذلك مما "
     "يزال إذا قبل بعد حتى أيضا أيضًا لكن لكنها "
     "لكنه كما كيف أين متى لماذا تلك هؤلاء الذين "
     "فيها فيه منها منه عليه عليها له لها لهم به "
     "بها هم أنت أنا نحن إن إنه أنه أنها ان او الى "
     "عليك يمكن يجب غير بعض جدا جدًا فقط ليس لن سوف "
     "لقد كانت يكون تكون وهو وهي وقد مثل خلال حول "
     "دون أكثر أقل هناك هنا ذات حين بينما عندما "
     "لأن لان إلا الا أما أي اي ولا وما "
     "نفس نفسه نفسها نفسهم أنفسهم أبدا أبدًا "
     "دائما دائمًا وإلا فورا فورًا واحد واحدة"},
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
     "पाती पाते पाए पाएगा"},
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
     "এখনো থাকতে"},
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
     "دهید دهد دهند بده"},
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
     "нашим нашу наших ей своём"},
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
     "他的 她的 我的 你的 我们的 你们的 他们的"},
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
     "同じ あと よく いつも 必ず しまう しまい しまっ したら"},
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
     "항상 매번 꼭"},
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
     "ค่อย"},
};

constexpr std::size_t LANGS = sizeof(STOP_LISTS) / sizeof(STOP_LISTS[0]);

// Every stop word with the languages whose lists hold it, one bit each: one
// look-up per word answers for all languages at once.
const std::unordered_map<std::string, std::uint32_t>& stop_words() {
  static const std::unordered_map<std::string, std::uint32_t> map = [] {
    std::unordered_map<std::string, std::uint32_t> out;
    for (std::size_t i = 0; i < LANGS; ++i) {
      std::string_view all = STOP_LISTS[i].words;
      std::size_t pos = 0;
      while (pos < all.size()) {
        std::size_t end = all.find(' ', pos);
        if (end == std::string_view::npos) end = all.size();
        if (end > pos) out[std::string(all.substr(pos, end - pos))] |= std::uint32_t{1} << i;
        pos = end + 1;
      }
    }
    return out;
  }();
  return map;
}

std::uint32_t language_bit(std::string_view code) {
  for (std::size_t i = 0; i < LANGS; ++i)
    if (code == STOP_LISTS[i].code) return std::uint32_t{1} << i;
  return 0;
}

// Korean predicates in the polite styles end in one of these: the formal 니다
// (있습니다, 합니다, 중요합니다), the honorific 세요 (하세요, 주세요) and the
// informal polite endings of a verb stem (있어요, 좋아요, 이에요, 할까요,
// 걸리나요). They are inflected verbs and adjectives, never a term; the nouns
// in 요 (필요, 중요) end otherwise.
constexpr std::string_view KOREAN_POLITE_ENDINGS[] = {"니다", "세요", "어요", "아요", "해요",
                                                      "에요", "예요", "까요", "나요"};

bool korean_polite_predicate(std::string_view w) {
  return std::any_of(std::begin(KOREAN_POLITE_ENDINGS), std::end(KOREAN_POLITE_ENDINGS),
                     [&](std::string_view e) { return w.size() > e.size() && w.ends_with(e); });
}

std::uint32_t stop_languages(const std::string& w) {
  static const std::uint32_t korean = language_bit("ko");
  const auto& map = stop_words();
  const auto it = map.find(w);
  std::uint32_t m = it == map.end() ? 0 : it->second;
  if (korean_polite_predicate(w)) m |= korean;
  return m;
}

// French and Italian write an article, a pronoun or a preposition elided
// onto the next word ("l'apprentissage", "qu'il", "dell'acqua"): the word
// is scored without it.
const std::unordered_set<std::string>& elided_words(std::string_view code) {
  static const std::unordered_set<std::string> none;
  static const std::unordered_set<std::string> fr = {"l'",      "d'",      "qu'",    "n'", "s'",
                                                     "j'",      "c'",      "m'",     "t'", "jusqu'",
                                                     "lorsqu'", "puisqu'", "quoiqu'"};
  static const std::unordered_set<std::string> it = {
      "l'",     "un'", "dell'", "all'", "nell'", "dall'", "sull'", "coll'", "quest'",
      "quell'", "d'",  "c'",    "s'",   "m'",    "t'",    "v'",    "n'",    "gl'"};
  if (code == "fr") return fr;
  if (code == "it") return it;
  return none;
}

void strip_elision(std::string& w, const std::unordered_set<std::string>& elided) {
  const std::size_t apostrophe = w.find('\'');
  if (apostrophe == std::string::npos || apostrophe + 1 >= w.size()) return;
  if (elided.count(w.substr(0, apostrophe + 1))) w.erase(0, apostrophe + 1);
}

constexpr std::uint32_t ENGLISH = 1;

bool ascii_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool word_char(char32_t c) {
  if (c < 0x80) return ascii_word_char(static_cast<unsigned char>(c));
  if (unicode::is_alnum(c)) return true;
  // Vowel signs and other marks belong to the letter before them (Hindi,
  // Bengali, Thai, Arabic diacritics).
  if (unicode::combining_class(c) != 0) return true;
  const std::string cat = unicode::category(c);
  return !cat.empty() && cat[0] == 'M';
}

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

bool all_digits(std::string_view w) {
  return !w.empty() &&
         std::all_of(w.begin(), w.end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool ascii_only(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](unsigned char c) { return c < 0x80; });
}

// A word worth scoring: no stop word of the page's language or of English,
// no number, not too short (three letters for ASCII words, two code points
// otherwise).
bool content_word(const std::string& w, std::uint32_t stop_mask) {
  if (all_digits(w)) return false;
  if (ascii_only(w) ? w.size() < 3 : unicode::length(w) < 2) return false;
  return (stop_languages(w) & stop_mask) == 0;
}

// The language a page uses most (by hits on the stop lists); ties go to the
// earlier language of the table.
std::size_t page_language(const std::vector<std::string>& tokens) {
  std::vector<int> hits(LANGS, 0);
  for (const auto& t : tokens) {
    std::uint32_t m = stop_languages(t);
    for (std::size_t i = 0; m; ++i, m >>= 1)
      if (m & 1) ++hits[i];
  }
  return static_cast<std::size_t>(std::max_element(hits.begin(), hits.end()) - hits.begin());
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  bool cur_ascii = true;
  bool cur_unspaced = false;
  auto flush = [&] {
    while (!cur.empty() && cur.back() == '\'') cur.pop_back();
    if (cur_unspaced) {
      for (const auto& w : unicode::word_break(cur)) out.push_back(unicode::lower(w));
    } else if (!cur.empty()) {
      out.push_back(cur_ascii ? cur : unicode::lower(cur));
    }
    cur.clear();
    cur_ascii = true;
    cur_unspaced = false;
  };
  const std::string clean = unicode::is_valid_utf8(text) ? std::string() : unicode::sanitize(text);
  const std::string_view src = clean.empty() ? text : std::string_view(clean);
  std::size_t i = 0;
  while (i < src.size()) {
    const auto b = static_cast<unsigned char>(src[i]);
    if (b < 0x80) {
      if (ascii_word_char(b)) {
        cur.push_back(ascii::lower(static_cast<char>(b)));
      } else if (b == '\'' && !cur.empty() && i + 1 < src.size() &&
                 ascii_word_char(static_cast<unsigned char>(src[i + 1]))) {
        cur.push_back('\'');
      } else {
        flush();
      }
      ++i;
      continue;
    }
    // One multi-byte character.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    if (i + len > src.size()) len = src.size() - i;
    const std::u32string cp = unicode::to_u32(src.substr(i, len));
    const char32_t c = cp.empty() ? 0xFFFD : cp[0];
    if (word_char(c)) {
      cur.append(src.substr(i, len));
      cur_ascii = false;
      // Runs of scripts written without spaces are segmented with the
      // Unicode layer's dictionary word breaking.
      cur_unspaced = cur_unspaced || unicode::unspaced_script(c);
    } else if (is_apostrophe(c) && !cur.empty()) {
      cur.push_back('\'');  // the typographic apostrophe reads as the plain one
    } else {
      flush();
    }
    i += len;
  }
  flush();
  return out;
}

bool is_stop_word(std::string_view lowered_word) {
  return stop_languages(std::string(lowered_word)) != 0;
}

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
  if (want <= 0 || texts.empty()) return {};
  std::unordered_set<std::string> keyword_words;
  for (auto w : words(keyword)) {
    keyword_words.insert(w);
    for (const char* code : {"fr", "it"}) {
      std::string bare = w;
      strip_elision(bare, elided_words(code));
      keyword_words.insert(bare);
    }
  }

  std::unordered_map<std::string, int> df;
  std::vector<std::unordered_map<std::string, int>> tf(texts.size());
  std::vector<int> totals(texts.size(), 0);
  for (std::size_t d = 0; d < texts.size(); ++d) {
    std::vector<std::string> tokens = words(texts[d]);
    const std::size_t lang = page_language(tokens);
    const std::uint32_t stop_mask = ENGLISH | (std::uint32_t{1} << lang);
    const auto& elided = elided_words(STOP_LISTS[lang].code);
    if (!elided.empty())
      for (auto& t : tokens) strip_elision(t, elided);
    auto& counts = tf[d];
    const std::string* prev = nullptr;
    for (const auto& t : tokens) {
      if (!content_word(t, stop_mask)) {
        prev = nullptr;
        continue;
      }
      const bool own = keyword_words.count(t) > 0;
      if (!own) ++counts[t];
      if (prev && !(own && keyword_words.count(*prev))) {
        std::string pair;
        pair.reserve(prev->size() + 1 + t.size());
        pair.append(*prev).push_back(' ');
        pair.append(t);
        ++counts[pair];
      }
      prev = &t;
    }
    int total = 0;
    for (const auto& [term, n] : counts) {
      total += n;
      ++df[term];
    }
    totals[d] = total;
  }

  const double n_docs = static_cast<double>(texts.size());
  std::unordered_map<std::string, double> score;
  for (std::size_t d = 0; d < texts.size(); ++d) {
    if (totals[d] == 0) continue;
    for (const auto& [term, n] : tf[d]) {
      const int f = df[term];
      if (f < 2) continue;
      const double idf = std::log((1.0 + n_docs) / (1.0 + f)) + 1.0;
      score[term] += (static_cast<double>(n) / totals[d]) * idf / n_docs;
    }
  }
  std::vector<std::pair<std::string, double>> ranked(score.begin(), score.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<std::string> out;
  for (const auto& [term, s] : ranked) {
    if (static_cast<int>(out.size()) >= want) break;
    out.push_back(term);
  }
  return out;
}

}  // namespace serp_client
