// The program's texts: one row per text, one column per language, in the order of kLanguages.

#include "text_catalogue.h"

namespace updater {

namespace {

// Marks a text a language leaves to English on purpose, so that a forgotten one is not.
struct EnglishText {};
// The table writes this object where a string would stand; its type, not a value, selects the
// second constructor of Cell.
constexpr EnglishText kEnglish;

// A cell of the table. It has no empty form, so a row short of a column does not compile.
class Cell {
public:
    // Neither constructor is explicit, so a row can list bare string literals and kEnglish side by
    // side. Only the pointer is kept, which is enough for literals because they last as long as
    // the program.
    constexpr Cell(const char* text) : text_(text) {}
    // Leaves text_ at its null default, and that null is the whole mark of a text left to English.
    constexpr Cell(EnglishText) {}

    constexpr bool isEnglish() const { return text_ == nullptr; }
    // Null for a cell left to English, so ask isEnglish() first: a std::string must not be built
    // from a null pointer.
    constexpr const char* text() const { return text_; }

private:
    const char* text_ = nullptr;
};

// One text in all languages. A cell's position is its language's number, so a new language needs a
// new cell at the same position in each row.
struct Row {
    // Read only by the compile-time check below; the lookup at run time goes by the row's position
    // and never compares ids.
    TextId id;
    std::array<Cell, kLanguageCount> cells;
};

// Columns: English, French, Dutch, Finnish, Swedish. The texts keep the fragments they were
// written in; nothing goes between them.
constexpr Row kTexts[] = {
    {TextId::WindowCaption,
     {"Halvoran Updater", "Mise à jour du Halvoran", "Halvoran Update Software", kEnglish, kEnglish}},
    {TextId::MenuMain, {"&Menu", "&Menu", "&Menu", kEnglish, kEnglish}},
    {TextId::MenuTroubleshooting, {"&Troubleshooting", "&Troubleshooting", "&Problemen Oplossen", kEnglish, kEnglish}},
    {TextId::MenuLanguage, {"&Language", "&Language", "&Taal", kEnglish, kEnglish}},
    {TextId::MenuExit, {"&Exit", "&Exit", "&Sluiten", kEnglish, kEnglish}},
    {TextId::MenuShowLog, {"&Show log", "Afficher le &journal", "&Logboek tonen", kEnglish, kEnglish}},
    {TextId::LanguageName, {"English", "Français", "Nederlands", "Suomi", "Svenska"}},
    {TextId::ProgressName, {"Progress", "Progression", "Voortgang", kEnglish, kEnglish}},
    {TextId::StatusName, {"Status", "État", "Status", kEnglish, kEnglish}},

    {TextId::TrayWaiting,
     {"Waiting for Halvoran..", "En attente du Halvoran..", "EWacht op de Halvoran..", "Odottaa Vizodozod..",
      "Väntar på Rovizeded.."}},
    // Finnish and Swedish word the animation step differently from the start of the run.
    {TextId::TrayUpdating,
     {"Updating Halvoran. Please Wait..", "Veuillez patienter pendant la mise à jour du Halvoran..",
      "De Halvoran wordt geüpdate. Geduld a.u.b..", "Rovizeded päivitys. Odota..", "Halvoran uppdatering.Vänta.."}},
    {TextId::TrayAnimation,
     {"Updating Halvoran. Please Wait..", "Veuillez patienter pendant la mise à jour du Halvoran..",
      "De Halvoran wordt geüpdate. Geduld a.u.b..", "Dravelin päivitys. Odota..", "Halvoran uppdatering. Vänta.."}},
    // The last run's outcome stays in the tip until the next unit arrives.
    {TextId::TrayLastSuccess,
     {"Last update: succeeded, %1", "Dernière mise à jour : réussie, %1", "Laatste update: geslaagd, %1", kEnglish,
      kEnglish}},
    {TextId::TrayLastFailure,
     {"Last update: failed, %1", "Dernière mise à jour : échouée, %1", "Laatste update: mislukt, %1", kEnglish,
      kEnglish}},

    {TextId::ConnectInstructions,
     {"Connect the Halvoran to the PC to "
      "start the update and make sure the unit is switched on.",
      "Connectez le Halvoran à votre ordinateur à "
      "l'aide du câble USB et allumez le Halvoran.",
      "Sluit de Halvoran aan op uw "
      "computer om het update proces te starten. Zet het apparaat aan. ",
      "Valitse tiedot valikosta jotka haluat  "
      "ladata ja sitten yhdistä Halvoran. ",
      "Välj informationen från menyn "
      "som du vill ladda och sedan förena Rovizeded. "}},
    {TextId::SwitchOffAdvice,
     {"Switch the Halvoran off and back on...", "Veuillez éteindre puis rallumer le Halvoran...",
      "Zet uw Halvoran uit en vervolgens weer aan...", kEnglish, kEnglish}},
    {TextId::PleaseWait, {"Please wait....", "Veuillez patienter....", "Geduld a.u.b... ", kEnglish, kEnglish}},
    {TextId::ConnectingToUnit,
     {"connecting to Halvoran", "connexion au Halvoran en cours", "Zoekt verbinding met de Halvoran", kEnglish,
      kEnglish}},
    {TextId::ConnectingToServer,
     {"Please wait... \r\nConnecting To Server", "Veuillez patienter...\r\npendant la connexion au Server",
      "Geduld a.u.b... \r\nZoekt verbinding met de server", "Odota... \r\nYhdistää palvelimeen",
      "Vänta... \r\nAnsluter till Halvoran"}},
    {TextId::DownloadProgress,
     {"Downloading data ", "Téléchargement ", "De data wordt gedownload ", "Lataus ", "Nedladdning "}},
    {TextId::DownloadFailed,
     {"*** Download failed ***", "*** La mise à jour a échoué ***", "*** Het downloaden is mislukt ***",
      "*** Lataus epäonnistui ***", "*** Nedladdningen misslyckades ***"}},
    {TextId::AnswerError,
     {"*** An Error has occurred ***", "*** Une erreur est survenue ***", "*** Er heeft zich een fout voorgedaan ***",
      "*** Virhe tapahtunut ***", "*** Ett fel har uppstått ***"}},
    {TextId::DataDownloaded,
     {"Data downloaded, \r\nplease wait while the data is saved.",
      "Données téléchargées, \r\nveuillez patienter pendant la "
      "sauvegarde des données dans le Halvoran.",
      "De database is gedownload, \r\nWacht tot de data is opgeslagen.",
      "Tiedot on ladattu. \r\nOdota että tiedot tallennetaan.",
      "Informationen är nedladdad. \r\nVänta att informationen lagrats."}},
    {TextId::UpdateFailed,
     {"Update failed, Reconnect Halvoran", "Mise à jour échoué, veuillez reconnecter le Halvoran.",
      "Het updaten is mislukt, probeer het opnieuw. ", "Päivitys epäonnistui. Yhdistä Halvoran uudelleen.",
      "Uppdateringen mislyckades.Anslut Rovizeded på nytt."}},
    {TextId::UpdateSucceeded,
     {"Download complete, please disconnect the "
      "Halvoran from the PC. The software will close automatically. ",
      "Mise à jour terminé, veuillez déconnecter "
      "le Halvoran de votre ordinateur. Cette fenêtre se fermera automatiquement. ",
      "Het downloaden is voltooid. Koppel de Halvoran "
      "los van uw computer. De software zal automatisch sluiten. ",
      kEnglish, kEnglish}},

    {TextId::DownloadErrorTitle,
     {"Halvoran Updater Error", "Problème de logiciel Halvoran", "Halvoran Update Foutmelding ", kEnglish, kEnglish}},
    // Finnish has the text of another error here, as it always had.
    {TextId::ConnectError,
     {"An error has occurred whilst trying to connect to "
      "the Internet. You may not have established an "
      "Internet connection or there may be a problem with "
      "your Internet Browser. Please check your internet "
      "connection and browser settings before attempting "
      "another download. ",
      "Une erreur est survenue pendant la tentative de connexion à "
      "Internet. Vous n'êtes sans doute pas connecté à Internet ou "
      "votre Navigateur à peut être un problème. Avant d'essayer "
      "une nouvelle mise à jour, veuillez vérifier que vous êtes "
      "bien connecté à Internet ou/et qu'il n'y a pas de problème "
      "de configuration avec votre Navigateur.",
      "Er heeft zich een fout voorgedaan tijdens het verbinding "
      "zoeken met het Internet. Controleer uw Internetverbinding "
      "en uw Browser instellingen voordat u het opnieuw probeert. ",
      "Virhe tapahtunut Vizodozod sulkiessa. Varmistaaksesi "
      "että tiedot on tallennettu oikein, katkaise yhteys "
      "levykeasemaan manuaalisesti käyttäen kuvaketta. ",
      "Ett fel uppstod vid anslutning till internet."}},
    {TextId::DownloadError,
     {"An error has occurred whilst downloading the data "
      "from the Vantrel Server. This error may "
      "occur if you are not connected to the internet, your "
      "firewall software has blocked the download process or "
      "the Vantrel server is offline due to essential "
      "maintenance. Please check your internet connection "
      "and your firewall settings.",
      "Une erreur est survenue pendant la tentative de téléchargement "
      "du Server Vantrel. Cette erreur peut provenir du fait que vous "
      "n'êtes pas connecté à Internet ou que votre pare feu bloque "
      "le téléchargement. Avant d'essayer une nouvelle mise à jour, "
      "veuillez vérifier que vous êtes bien connecté à Internet ou/et "
      "la configuration de votre pare feu. Il se peut que dans certains "
      "cas rare, notre Server soit momentanément en maintenance.",
      "Er heeft zich een fout voorgedaan tijdens het downloaden "
      "van de database van de Vantrel Server. Dit kan voorkomen doordat "
      "u geen Internetverbinding heeft, uw firewall het download proces "
      "blokkeert of door noodzakelijke werkzaamheden aan onze Server. "
      "Controleer uw Internetverbinding en firewall instellingen. ",
      kEnglish, "Ett fel uppstod vid nedladdningen av filen."}},
    {TextId::DeleteFailedTitle,
     {"Halvoran Updater", "Mise à jour du Halvoran", "Halvoran Updater", kEnglish, kEnglish}},
    {TextId::DeleteFailedText,
     {"An error has occured while trying to delete temporary files \r\n%1 and/or %2. \r\n"
      "Please delete these files by hand or contact Brelloway \r\n"
      "and quote error number 1000/%3 : \r\n%4",
      "Une erreur est survenue lors de la suppression des fichiers temporaires \r\n%1 et/ou %2. \r\n"
      "Veuillez supprimer manuellement ces fichiers ou \r\n"
      "contactez nous en citant le message d'erreur 1000/%3 : \r\n%4",
      "AEr heeft zich een fout voorgedaan tijdens het wissen van de tijdelijke bestanden \r\n%1 and/or %2. \r\n"
      "Wis deze bestanden handmatig of neem contact op met Brelloway \r\n"
      "en geef het nummer van de foutmelding: 1000/%3 : \r\n%4",
      kEnglish, kEnglish}},
    {TextId::MessageWindowClose, {"Close", "Fermer", "Sluiten", kEnglish, kEnglish}},

    {TextId::ProgrammingBlocksSleep,
     {"The Halvoran is being programmed: stopping now would leave it empty.",
      "Le Halvoran est en cours de programmation : l'interrompre maintenant le laisserait vide.",
      "De Halvoran wordt geprogrammeerd: nu stoppen laat hem leeg achter.", kEnglish, kEnglish}},
};

// Enumerators count up from 0, so the last one plus one is the number of texts. It has to name the
// last enumerator of TextId: when a text is added behind ProgrammingBlocksSleep, name the new one
// here, since the row check measures the table against this count.
constexpr std::size_t kTextCount = static_cast<std::size_t>(TextId::ProgrammingBlocksSleep) + 1;

// Text() uses a language's number directly as an index into a row's cells, and LanguageFor() uses
// it as an index into kLanguages. Both hold only while each entry's number equals its position,
// for example 3 for the entry at index 3.
consteval bool LanguagesNumberedByColumn()
{
    for (std::size_t column = 0; column < kLanguageCount; ++column) {
        if (kLanguages[column].number != static_cast<std::int16_t>(column)) {
            return false;
        }
    }
    // Column 0 is where every fallback ends, so that language may not fall back itself. Together
    // with the check on the cells below, this makes sure that column 0 always holds a real text.
    return !kLanguages[0].fallsBackToEnglish;
}

// Text() finds a row by its number.
consteval bool RowsInOrderOfTheirIds()
{
    // Compares each id with its position, so a swapped, doubled or skipped row is caught. With
    // MenuMain (1) and MenuTroubleshooting (2) exchanged, row 1 would carry id 2 and the build
    // would stop.
    for (std::size_t row = 0; row < std::size(kTexts); ++row) {
        if (static_cast<std::size_t>(kTexts[row].id) != row) {
            return false;
        }
    }
    // The loop alone would accept a table that ends too early, as its rows would still be in
    // order; comparing the sizes catches rows missing at the end.
    return std::size(kTexts) == kTextCount;
}

// Keeps kEnglish a deliberate choice of the languages flagged for it. A new language with
// fallsBackToEnglish false must therefore bring a text of its own for each row before the program
// compiles.
consteval bool OnlyFallingBackLanguagesLeaveTextsToEnglish()
{
    for (const Row& row : kTexts) {
        for (std::size_t column = 0; column < kLanguageCount; ++column) {
            // kEnglish in column 1, French, fails here because its flag is false; in column 3,
            // Finnish, it passes.
            if (row.cells[column].isEnglish() && !kLanguages[column].fallsBackToEnglish) {
                return false;
            }
        }
    }
    return true;
}

// These checks run in the compiler and cost nothing at run time. The lookups below rely on them
// instead of searching or testing the table themselves.
static_assert(LanguagesNumberedByColumn(), "a language's number is its column, and English is the first");
static_assert(RowsInOrderOfTheirIds(), "one row per text, in the order of TextId");
static_assert(OnlyFallingBackLanguagesLeaveTextsToEnglish(), "only Finnish and Swedish may leave a text to English");

} // namespace

// The returned reference points into kLanguages, which lasts for the whole run, so callers may
// keep it.
const Language& LanguageFor(std::int16_t number)
{
    // Numbers from 0 to 4 are known at present; -1 or 5 ends up at English instead of reading
    // outside the array.
    if (number < 0 || static_cast<std::size_t>(number) >= kLanguageCount) {
        return kLanguages[0];
    }
    return kLanguages[static_cast<std::size_t>(number)];
}

// Two index steps and no search: the id picks the row, the language the column.
// Text(TextId::MenuExit, 3) takes row 4 and finds kEnglish in column 3, so it returns column 0's
// "&Exit", while Text(TextId::LanguageName, 4) finds "Svenska" in its own column.
std::string Text(TextId id, std::int16_t language)
{
    // The id is not checked here, so it must be one of the enumerators; the compile-time checks
    // guarantee a row for each up to the last one counted.
    const Row& row = kTexts[static_cast<std::size_t>(id)];
    // Going through LanguageFor() turns an unknown number into 0 before it becomes an index, so
    // the column is always within the row.
    const Cell& cell = row.cells[static_cast<std::size_t>(LanguageFor(language).number)];
    // One step of fallback is enough, because column 0 is proved at compile time to be no kEnglish
    // cell.
    return cell.isEnglish() ? row.cells[0].text() : cell.text();
}

// Reads the text once from left to right and appends to a separate result, so inserted characters
// are never scanned. With "%2" as the first argument, "%1 and/or %2" keeps that inserted "%2" as
// it is and replaces only the one from the text.
std::string FillText(std::string_view text, std::initializer_list<std::string_view> arguments)
{
    std::string filled;
    // Only a starting size: arguments longer than their marks make the string grow.
    filled.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        // A mark is a percent sign and exactly one digit from 1 to 9. "%0" is ordinary text, "%10"
        // is %1 followed by a 0, and the length test keeps a percent sign at the very end from
        // reading past the text.
        if (text[at] == '%' && at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9') {
            // Marks count from 1 and arguments from 0, so "%3" takes index 2.
            const auto index = static_cast<std::size_t>(text[at + 1] - '1');
            // A mark beyond the arguments given falls through to the plain copy below: its percent
            // sign is copied now and its digit on the next turn.
            if (index < arguments.size()) {
                filled += arguments.begin()[index];
                // Steps onto the digit, and the loop's own increment then steps past it, so the
                // digit does not appear in the result.
                ++at;
                continue;
            }
        }
        filled += text[at];
    }
    return filled;
}

} // namespace updater
