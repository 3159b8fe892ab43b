// IMAP mailboxes over the store's files: UIDs that last across restarts and are never given
// twice, flags kept, the files POP3 sees left under their names, and failed saves that give
// nothing out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "imap/Mailboxes.h"
#include "mail/ArchiveOutcome.h"
#include "mail/MailStore.h"
#include "mail/ScratchDirectory.h"
#include "mail/SpoolFile.h"
#include "platform/FileSystem.h"
#include "support/ValueOf.h"

using storetest::Exists;
using storetest::ReadFile;
using storetest::WriteFile;

namespace {

const std::string kUser = "sales";

// Gives each test fresh, empty mail and history directories and one store. The tests then change
// files behind the mailboxes' backs and build new Mailboxes objects over the same store, which
// stands for a restart of the server.
class MailboxesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.IsReady());
        ASSERT_EQ(::mkdir(mail::kMailDir, 0700), 0);
        ASSERT_EQ(::mkdir(mail::kHistoryDir, 0700), 0);
    }

    // A message as the SMTP receiver stores it.
    std::string Receive(const std::string& text)
    {
        // Follows the receiver's order: create the spool file, write, close, then save it under
        // the user's name. The chain stops at the first step that fails.
        mail::SpoolFile file;
        const platform::Result<std::string> spool = store.CreateSpoolFile(file, {kUser});
        EXPECT_TRUE(spool && file.WriteLine(text) && file.Close() && store.SaveMessage(*spool, {kUser}));
        // Drops the five characters of "Mail/", because mailboxes list their messages by file name
        // alone.
        return mail::MailStore::MessageNameFor(*spool, kUser).substr(5);
    }

    // A larger age makes a newer file. The time is set outright, so the order of messages doesn't
    // depend on how fast the test writes them. A fatal failure here ends only this helper, not the
    // calling test.
    static void Put(const std::string& path, std::time_t age)
    {
        ASSERT_TRUE(WriteFile(path, "Subject: " + path + "\r\n\r\nbody\r\n"));
        ASSERT_TRUE(storetest::SetModifiedTime(path, 1'000'000 + age));
    }

    // Records a failure with its reason and returns null. ASSERT can't be used in a function that
    // returns a value, so callers check the pointer themselves.
    std::shared_ptr<imap::Mailbox> Open(imap::Mailboxes& boxes, const std::string& name)
    {
        platform::Result<std::shared_ptr<imap::Mailbox>> opened = boxes.Open(kUser, name);
        EXPECT_TRUE(opened) << (opened ? "" : opened.Error().reason);
        return opened ? *opened : nullptr;
    }

    // "uid:name" of each message, in order.
    static std::string Uids(const imap::Mailbox& box)
    {
        // One string lets a single comparison check the order, the UIDs, the names and that
        // nothing extra is listed.
        std::string text;
        for (const imap::Message& message : box.Messages())
            text += (text.empty() ? "" : " ") + std::to_string(message.uid) + ":" + message.name;
        return text;
    }

    mail::MailStore store;

private:
    storetest::ScratchDirectory m_scratch;
};

// UIDs are first given in order of file time, then upward to whatever arrives later. A removed
// message leaves a gap that is not filled, and each mailbox numbers on its own: SMP2 is 2 in INBOX
// and 1 in Trash.
TEST_F(MailboxesTest, EveryWayAMessageComesGetsAUidThatLastsAndIsNeverGivenAgain)
{
    Put("Mail/SMP2.sales", 2);
    Put("Mail/SMP1.sales", 1);  // older: POP3's message 1, and the first UID
    Put("Mail/SMP3.other", 3);
    Put("Mail/SMP4.TMP", 4);   // a spool file is no message, not even the user TMP's
    Put("Mail/SMP5.sales", 5);
    ASSERT_EQ(::mkdir("Mail/SMP6.sales", 0700), 0);  // nor is a directory
    std::uint32_t validity = 0;
    {
        // The inner block ends the first Mailboxes object and its open mailboxes, so what the
        // second half sees can come only from disk.
        imap::Mailboxes boxes(store);
        const auto inbox = Open(boxes, "inbox");
        ASSERT_TRUE(inbox);
        EXPECT_EQ(Uids(*inbox), "1:SMP1.sales 2:SMP2.sales 3:SMP5.sales");
        validity = inbox->Validity();
        EXPECT_NE(validity, 0u);

        Put("Mail/hand.sales", 6);                              // copied in by hand
        const std::string received = Receive("Subject: new");  // from SMTP, and newer
        ASSERT_EQ(storetest::ArchiveOutcome(store.Archive("SMP2.sales")), "moved");  // a POP3 DELE
        ASSERT_TRUE(inbox->Refresh());
        EXPECT_EQ(Uids(*inbox), "1:SMP1.sales 3:SMP5.sales 4:hand.sales 5:" + received);
        const auto trash = Open(boxes, "Trash");
        ASSERT_TRUE(trash);
        EXPECT_EQ(Uids(*trash), "1:SMP2.sales");

        // The keyword is given as a bit position and has to be shifted into a mask before
        // SetFlags. As the first keyword of this mailbox it gets bit 0, hence the mask 1 after the
        // restart.
        const std::optional<int> junk = inbox->KeywordBit("$Junk");
        ASSERT_TRUE(junk);
        inbox->SetFlags(0, imap::kSeen | imap::kFlagged, std::uint64_t{1} << *junk);
        ASSERT_TRUE(inbox->SaveChanges());
        // Deleted with no Refresh afterwards, so the open mailbox never sees it go. The next start
        // has to find out for itself that UID 4 has no file.
        ASSERT_TRUE(platform::DeleteFile("Mail/hand.sales"));
    }
    // A restart: the same UIDVALIDITY, UIDs and flags; the gone file's UID is not given again.
    imap::Mailboxes boxes(store);
    Put("Mail/later.sales", 7);
    const auto inbox = Open(boxes, "INBOX");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->Validity(), validity);
    // The first 25 characters cover the two known entries of 12 characters and the space between
    // them. The received message comes next, under a name the store chose.
    EXPECT_EQ(Uids(*inbox).substr(0, 25), "1:SMP1.sales 3:SMP5.sales");
    // UID 4 went to hand.sales and 5 to the received message, so the late file gets 6 although 4
    // is free again.
    EXPECT_EQ(inbox->Messages().back().uid, 6u);
    EXPECT_EQ(inbox->Messages()[0].flags, imap::kSeen | imap::kFlagged);
    EXPECT_EQ(inbox->Keywords(), std::vector<std::string>{"$Junk"});
    EXPECT_EQ(inbox->Messages()[0].keywords, 1u);
    EXPECT_TRUE(Exists("Mail/SMP1.sales"));  // POP3's names, and so its UIDL values, untouched
}

// Refresh must save the new UID before the mailbox shows it. If it showed the UID first, a client
// could remember a number that a restart would give to another message.
TEST_F(MailboxesTest, AUidWhoseListCouldNotBeSavedIsNotGivenOutAndTheOldListStays)
{
    Put("Mail/SMP1.sales", 1);
    imap::Mailboxes boxes(store);
    const auto inbox = Open(boxes, "INBOX");
    ASSERT_TRUE(inbox);
    const std::string before = ReadFile("Imap/sales/INBOX.uids");
    Put("Mail/SMP2.sales", 2);
    // The first round fails each write; the second lets writes through and fails each sync, so the
    // data may have been written but isn't known to be on disk. A hook that returns true makes the
    // operation fail.
    for (const bool failWrite : {true, false}) {
        const auto previousWrite = platform::SetWriteFaultHook([&] { return failWrite; });
        const auto previousSync = platform::SetSyncFaultHook([&](platform::SyncTarget) { return !failWrite; });
        EXPECT_FALSE(inbox->Refresh());
        // The earlier hooks go back before the checks, so the faults cover the refresh and nothing
        // else.
        platform::SetWriteFaultHook(previousWrite);
        platform::SetSyncFaultHook(previousSync);
        EXPECT_EQ(Uids(*inbox), "1:SMP1.sales") << failWrite;
        EXPECT_EQ(ReadFile("Imap/sales/INBOX.uids"), before) << failWrite;
    }
    // With the faults gone the same file is found again and gets UID 2: the two failed attempts
    // used up no number.
    ASSERT_TRUE(inbox->Refresh());
    EXPECT_EQ(Uids(*inbox), "1:SMP1.sales 2:SMP2.sales");
}

// Saving must cost the size of the change, not of the list. The first loop bounds the journal's
// growth for each change, and the second runs until the journal is folded into the base.
TEST_F(MailboxesTest, AChangeIsARecordBesideTheBaseWhichIsRewrittenOnlyNowAndThen)
{
    for (int i = 1; i <= 50; ++i)
        Put("Mail/SMP" + std::to_string(i) + ".sales", i);
    const std::string base = "Imap/sales/INBOX.uids", journal = base + ".log";
    std::uint32_t validity = 0;
    {
        imap::Mailboxes boxes(store);
        const auto inbox = Open(boxes, "INBOX");
        ASSERT_TRUE(inbox);
        validity = inbox->Validity();
        const std::string before = ReadFile(base);
        for (std::size_t i = 0; i < 50; ++i) {
            // The size is taken before each change, so the limit of 64 bytes applies to one
            // record, however long the journal already is.
            const std::size_t size = ReadFile(journal).size();
            inbox->SetFlags(i, imap::kSeen, 0);
            ASSERT_TRUE(inbox->SaveChanges());
            EXPECT_LT(ReadFile(journal).size(), size + 64) << i;
        }
        EXPECT_EQ(ReadFile(base), before);
        // Enough changes for the journal to outgrow its bound: the base is rewritten, once.
        int rewrites = 0;
        for (int round = 0; round < 4000; ++round) {
            // The 4000 rounds make 80 passes over the 50 messages. Even passes set both flags and
            // odd ones leave kSeen alone, so each call is a real change. The last pass is number
            // 79, which is odd, so all end with kSeen.
            inbox->SetFlags(round % 50, round / 50 % 2 ? imap::kSeen : imap::kSeen | imap::kFlagged, 0);
            ASSERT_TRUE(inbox->SaveChanges());
            // Holds the round in which the base was first seen to differ, not a count. It stays 0
            // if that never happens, so the check after the loop catches both a missing rewrite
            // and one that comes too early.
            if (ReadFile(base) != before && rewrites == 0)
                rewrites = round;
        }
        EXPECT_GT(rewrites, 1000);
    }
    imap::Mailboxes boxes(store);
    const auto inbox = Open(boxes, "INBOX");
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->Validity(), validity);
    for (std::size_t i = 0; i < 50; ++i)
        EXPECT_EQ(inbox->Messages()[i].flags, imap::kSeen) << i;  // last set in round 79 of 50
}

// A journal is trusted up to its first bad record. The last record here is the flag change on UID
// 2, so losing it must leave UID 3 and the flag on UID 1, which were saved before it, as they
// were.
TEST_F(MailboxesTest, AfterACrashATornOrDamagedLastRecordIsIgnoredAndNoUidIsGivenTwice)
{
    Put("Mail/SMP1.sales", 1);
    Put("Mail/SMP2.sales", 2);
    const std::string journal = "Imap/sales/INBOX.uids.log";
    std::uint32_t validity = 0;
    {
        imap::Mailboxes boxes(store);
        const auto inbox = Open(boxes, "INBOX");
        ASSERT_TRUE(inbox);
        validity = inbox->Validity();
        inbox->SetFlags(0, imap::kSeen, 0);
        ASSERT_TRUE(inbox->SaveChanges());
        Put("Mail/SMP3.sales", 3);
        ASSERT_TRUE(inbox->Refresh());  // UID 3, told to a client now
        inbox->SetFlags(1, imap::kFlagged, 0);
        ASSERT_TRUE(inbox->SaveChanges());
    }
    const std::string base = ReadFile("Imap/sales/INBOX.uids"), whole = ReadFile(journal);
    // The append of the last record cut short by a crash, and the same record with a byte changed.
    ASSERT_GT(whole.size(), 5u);
    std::string damaged = whole;
    // Flipping one bit is sure to change the byte. Four from the end lies inside the last record,
    // which keeps its length, so the damage can't be noticed by size alone.
    damaged[damaged.size() - 4] ^= 1;
    for (const std::string& text : {whole.substr(0, whole.size() - 5), damaged}) {
        // The pass before has changed both files, so each variant starts by putting them back. The
        // mail files need no such step, because SMP4 is deleted again within the pass.
        ASSERT_TRUE(WriteFile("Imap/sales/INBOX.uids", base));
        ASSERT_TRUE(WriteFile(journal, text));
        {
            imap::Mailboxes boxes(store);
            const auto inbox = Open(boxes, "INBOX");
            ASSERT_TRUE(inbox);
            EXPECT_EQ(inbox->Validity(), validity);
            EXPECT_EQ(Uids(*inbox), "1:SMP1.sales 2:SMP2.sales 3:SMP3.sales");
            EXPECT_EQ(inbox->Messages()[0].flags, imap::kSeen);
            EXPECT_EQ(inbox->Messages()[1].flags, 0);  // the change whose record was lost
            // The first changes after the crash: a UID given and its file gone again.
            Put("Mail/SMP4.sales", 4);
            ASSERT_TRUE(inbox->Refresh());
            EXPECT_EQ(inbox->Messages().back().uid, 4u);
            ASSERT_TRUE(platform::DeleteFile("Mail/SMP4.sales"));
            // This refresh drops the message, so no file is left to show that UID 4 was ever used.
            // The number survives only if the saved list remembers it.
            ASSERT_TRUE(inbox->Refresh());
        }
        imap::Mailboxes boxes(store);
        const auto inbox = Open(boxes, "INBOX");
        ASSERT_TRUE(inbox);
        EXPECT_EQ(Uids(*inbox), "1:SMP1.sales 2:SMP2.sales 3:SMP3.sales");
        // Shows that what was saved after the crash can be read at the next start. Had it been
        // lost behind the damaged record, the next UID would still be 4.
        EXPECT_EQ(inbox->NextUid(), 5u) << "UID 4 could be given again";
    }
}

// A failed save must leave the change pending in memory, so that a later save writes it without
// the flags being set again.
TEST_F(MailboxesTest, AChangeWhoseRecordCouldNotBeWrittenIsKeptForTheNextSave)
{
    Put("Mail/SMP1.sales", 1);
    imap::Mailboxes boxes(store);
    const auto inbox = Open(boxes, "INBOX");
    ASSERT_TRUE(inbox);
    inbox->SetFlags(0, imap::kAnswered, 0);
    {
        const auto previous = platform::SetWriteFaultHook([] { return true; });
        EXPECT_FALSE(inbox->SaveChanges());
        platform::SetWriteFaultHook(previous);
    }
    {
        // A second Mailboxes object beside the live one reads just what is on disk, where the
        // failed save must have left no sign of the flag.
        imap::Mailboxes restarted(store);  // a crash now: the old flags
        const auto again = Open(restarted, "INBOX");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->Messages()[0].flags, 0);
    }
    // No SetFlags comes before this call: the change it writes is the one held over from the
    // failed save.
    ASSERT_TRUE(inbox->SaveChanges());
    imap::Mailboxes restarted(store);
    const auto again = Open(restarted, "INBOX");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Messages()[0].flags, imap::kAnswered);
}

// INBOX lists the user's files in Mail and Trash those in History, so a move between the two is a
// move between the directories. SetFlags takes a position in the list, while MoveToTrash and
// Remove take UIDs.
TEST_F(MailboxesTest, ExpungeAndMoveLeaveTheFilesWherePop3PutsThem)
{
    Put("Mail/SMP1.sales", 1);
    Put("Mail/SMP2.sales", 2);
    Put("Mail/SMP3.sales", 3);
    imap::Mailboxes boxes(store);
    const auto inbox = Open(boxes, "INBOX");
    const auto trash = Open(boxes, "Trash");
    ASSERT_TRUE(inbox && trash);
    inbox->SetFlags(1, imap::kAnswered, 0);
    const imap::TrashMove moved = inbox->MoveToTrash({2}, *trash);  // SMP2
    ASSERT_TRUE(moved.outcome);
    // The UIDs in from and to belong together by position: message 2 of INBOX became message 1 of
    // Trash, and its flag went along.
    EXPECT_EQ(moved.from, std::vector<std::uint32_t>{2});
    EXPECT_EQ(moved.to, std::vector<std::uint32_t>{1});
    EXPECT_EQ(trash->Messages()[0].flags, imap::kAnswered);
    ASSERT_TRUE(inbox->Remove({1}).outcome);  // an EXPUNGE in INBOX archives, as DELE does
    ASSERT_TRUE(inbox->SaveChanges());
    EXPECT_EQ(Uids(*inbox), "3:SMP3.sales");
    EXPECT_TRUE(Exists("History/SMP1.sales") && Exists("History/SMP2.sales") && !Exists("Mail/SMP1.sales"));
    // The expunge archived SMP1 without telling the open Trash, which needs a Refresh to find it.
    // SMP1 gets UID 2 there although its file is the older one, because SMP2 already holds 1.
    ASSERT_TRUE(trash->Refresh());
    EXPECT_EQ(Uids(*trash), "1:SMP2.sales 2:SMP1.sales");
    ASSERT_TRUE(trash->Remove({1}).outcome);  // expunged from Trash: gone for good
    EXPECT_FALSE(Exists("History/SMP2.sales"));
}

// One batch goes into each kind of mailbox. UIDs must come back in the order of the copies, since
// that is how a caller matches them to its sources.
TEST_F(MailboxesTest, CopiedMessagesKeepTheirBytesFlagsAndDatesAndStoreRulesInEachKindOfMailbox)
{
    ASSERT_TRUE(WriteFile("first.eml", "Subject: first\r\n\r\nline\r\n"));
    ASSERT_TRUE(WriteFile("second.eml", "Subject: second\r\n\r\nother line\r\n"));
    // The dates lie far in the past, so a copy that kept its time of writing would fail the check
    // on the file's modification time.
    const std::vector<imap::Incoming> copies = {{"first.eml", imap::kSeen, 0, 1'234'567},
                                                {"second.eml", imap::kFlagged, 0, 7'654'321}};
    imap::Mailboxes boxes(store);
    ASSERT_TRUE(boxes.Create(kUser, "Sent"));
    for (const char* name : {"INBOX", "Trash", "Sent"}) {
        const auto box = Open(boxes, name);
        ASSERT_TRUE(box);
        const platform::Result<std::vector<std::uint32_t>> uids = box->AddCopies(copies);
        ASSERT_TRUE(uids) << name << ": " << uids.Error().reason;
        ASSERT_EQ(uids->size(), copies.size()) << name;
        EXPECT_LT(uids->front(), uids->back()) << name;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const auto index = box->Find((*uids)[i]);
            ASSERT_TRUE(index) << name;
            const imap::Message& message = box->Messages()[*index];
            EXPECT_EQ(message.flags, copies[i].flags) << name;
            // Compares the copy with its source, which also shows that the source is still there
            // after each of the three batches.
            EXPECT_EQ(ReadFile(box->PathOf(message)), ReadFile(copies[i].source)) << name;
            struct stat info {};
            ASSERT_EQ(::stat(box->PathOf(message).c_str(), &info), 0);
            EXPECT_EQ(info.st_mtime, copies[i].date) << name;
            if (box->Kind() != imap::MailboxKind::Folder) {  // the user's name, as SMTP would give it
                EXPECT_TRUE(mail::MailStore::IsMessageFor(message.name, kUser)) << message.name;
            }
        }
        // The same UIDs for the same files after a restart: the list was saved with the copies.
        imap::Mailboxes restarted(store);
        // Opened while the first object still lives and with no SaveChanges in between, so
        // AddCopies itself must have put the UIDs on disk.
        const auto again = Open(restarted, name);
        ASSERT_TRUE(again);
        EXPECT_EQ(Uids(*again), Uids(*box)) << name;
    }
    // Each mailbox got two copies, six in all, and the POP3 listing must show the two in INBOX and
    // none from Trash or Sent.
    EXPECT_EQ(testsupport::ValueOf(store.ListMessages(kUser)).size(), 2u);  // only INBOX's copies are POP3's
}

TEST_F(MailboxesTest, ABatchOfCopiesCostsOneSyncOfEachDirectoryItChangesHoweverManyItHolds)
{
    ASSERT_TRUE(WriteFile("source.eml", "Subject: copied\r\n\r\nline\r\n"));
    imap::Mailboxes boxes(store);
    ASSERT_TRUE(boxes.Create(kUser, "Sent"));
    const struct {
        const char* name;
        int directorySyncs;  // the mailbox's directory; for Trash, History and then Mail
    } cases[] = {{"Sent", 1}, {"INBOX", 1}, {"Trash", 2}};
    for (const auto& c : cases) {
        const auto box = Open(boxes, c.name);
        ASSERT_TRUE(box);
        // Adds one copy before counting starts, so the syncs needed to create the journal don't
        // enter the totals.
        ASSERT_TRUE(box->AddCopies({{"source.eml", 0, 0, 1}}));  // the list's journal is started
        // One copy and forty must give the same count; a sync for each file's directory entry
        // would show up as 40 against 1.
        for (const std::size_t count : {std::size_t{1}, std::size_t{40}}) {
            int directorySyncs = 0;
            // Returns false, so each sync goes ahead and the hook merely counts those of a
            // directory, leaving syncs of files out.
            platform::SetSyncFaultHook([&](platform::SyncTarget what) {
                directorySyncs += what == platform::SyncTarget::Directory;
                return false;
            });
            const auto uids = box->AddCopies(std::vector<imap::Incoming>(count, {"source.eml", 0, 0, 1}));
            // The hook refers to a local counter of this loop, so it has to be removed before an
            // ASSERT can leave the function.
            platform::SetSyncFaultHook({});
            ASSERT_TRUE(uids) << c.name;
            EXPECT_EQ(uids->size(), count) << c.name;
            EXPECT_EQ(directorySyncs, c.directorySyncs) << c.name << ", " << count << " copies";
        }
    }
}

// A client trusts its stored UIDs as long as the UIDVALIDITY is the same. A rename keeps both,
// while a mailbox created again under a deleted name starts at UID 1 and so needs a higher value.
TEST_F(MailboxesTest, MailboxesOfTheirOwnAreListedRenamedAndDeletedAndNeverGetAnOldUidValidity)
{
    imap::Mailboxes boxes(store);
    ASSERT_TRUE(boxes.Create(kUser, "Archive/2024"));
    ASSERT_TRUE(boxes.Create(kUser, "Archive-old"));
    EXPECT_TRUE(boxes.Create(kUser, "archive/2024")) << "names other than INBOX keep their case";
    EXPECT_FALSE(boxes.Create(kUser, "Archive/2024/"));
    EXPECT_FALSE(boxes.Create(kUser, "Inbox"));
    EXPECT_FALSE(boxes.Create(kUser, "Trash"));
    std::string listed;
    // In the listing "!" marks a name that can't be selected and "+" one with children. Archive
    // exists only as the parent of Archive/2024 and gets both. The names sort by byte: "-" comes
    // before "/", and capitals before small letters.
    for (const imap::MailboxListing& entry : testsupport::ValueOf(boxes.List(kUser)))
        listed += entry.name + (entry.noSelect ? "!" : "") + (entry.hasChildren ? "+" : "") + " ";
    EXPECT_EQ(listed, "Archive!+ Archive-old Archive/2024 INBOX Trash archive!+ archive/2024 ");

    std::uint32_t validity = 0;
    {
        const auto box = Open(boxes, "Archive/2024");
        ASSERT_TRUE(box);
        ASSERT_TRUE(WriteFile("m.eml", "x\r\n"));
        ASSERT_TRUE(box->AddCopies({{"m.eml", 0, 0, 1}}));
        validity = box->Validity();
        EXPECT_FALSE(boxes.Rename(kUser, "Archive", "Old")) << "Archive/2024 would move with it";
        // Refused because box still holds the mailbox open. The block ends before the rename
        // below, which needs it released.
        EXPECT_FALSE(boxes.Delete(kUser, "Archive/2024")) << "in use";
    }
    ASSERT_TRUE(boxes.Rename(kUser, "Archive/2024", "Old/2024"));
    {
        const auto box = Open(boxes, "Old/2024");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->Validity(), validity);
        // The one copied message keeps UID 1, and its file in the folder is named "1", with no
        // user name in it.
        EXPECT_EQ(Uids(*box), "1:1");
    }
    ASSERT_TRUE(boxes.Delete(kUser, "Old/2024"));
    EXPECT_FALSE(boxes.Exists(kUser, "Old/2024"));
    ASSERT_TRUE(boxes.Create(kUser, "Old/2024"));
    const auto again = Open(boxes, "Old/2024");
    ASSERT_TRUE(again);
    EXPECT_GT(again->Validity(), validity);
    EXPECT_EQ(again->NextUid(), 1u);
}

// When the base can't be read the old UIDs are lost. The files are numbered afresh from 1, which
// is allowed only under a new UIDVALIDITY; it has to be greater, not just different, as IMAP
// requires.
TEST_F(MailboxesTest, ADamagedListStartsAgainUnderANewUidValidity)
{
    Put("Mail/SMP1.sales", 1);
    std::uint32_t validity = 0;
    {
        imap::Mailboxes boxes(store);
        const auto inbox = Open(boxes, "INBOX");
        ASSERT_TRUE(inbox);
        validity = inbox->Validity();
    }
    ASSERT_TRUE(WriteFile("Imap/sales/INBOX.uids", "IMAPUIDS 1 5 x\n"));
    imap::Mailboxes boxes(store);
    const auto inbox = Open(boxes, "INBOX");
    ASSERT_TRUE(inbox);
    EXPECT_GT(inbox->Validity(), validity);
    EXPECT_EQ(Uids(*inbox), "1:SMP1.sales");
}

// A user with nothing saved starts with INBOX and Trash. The last argument subscribes when true
// and unsubscribes when false. Sent is never created here, so a subscription doesn't need a
// mailbox of that name.
TEST_F(MailboxesTest, SubscriptionsLastAcrossRestarts)
{
    {
        imap::Mailboxes boxes(store);
        EXPECT_EQ(boxes.Subscriptions(kUser), (std::vector<std::string>{"INBOX", "Trash"}));
        ASSERT_TRUE(boxes.Subscribe(kUser, "Sent", true));
        ASSERT_TRUE(boxes.Subscribe(kUser, "Trash", false));
    }
    imap::Mailboxes boxes(store);
    EXPECT_EQ(boxes.Subscriptions(kUser), (std::vector<std::string>{"INBOX", "Sent"}));
}

// The old file sits at the very path a mailbox called "account" needs, so Create can succeed only
// once its content has been taken over and the name given up.
TEST_F(MailboxesTest, AnAccountKeptUnderItsOldNameIsReadAndFreesThatNameForAMailbox)
{
    ASSERT_EQ(::mkdir(imap::kImapDir, 0700), 0);
    ASSERT_EQ(::mkdir((std::string(imap::kImapDir) + "/" + kUser).c_str(), 0700), 0);
    const std::string old = std::string(imap::kImapDir) + "/" + kUser + "/account";
    // The large number must be carried over as a UIDVALIDITY already used: the new mailbox has to
    // get one above it. The subscriptions are read as listed, so Trash, which a new user would
    // have, is absent.
    ASSERT_TRUE(WriteFile(old, "IMAPACCOUNT 1 4000000000\nS INBOX\nS Sent\n"));
    imap::Mailboxes boxes(store);
    EXPECT_EQ(boxes.Subscriptions(kUser), (std::vector<std::string>{"INBOX", "Sent"}));
    ASSERT_TRUE(boxes.Create(kUser, "account"));
    EXPECT_GT(Open(boxes, "account")->Validity(), 4000000000u) << "a UIDVALIDITY given before";
}


// A new message under an old name: the old file deleted and another written in its place, as
// the store does when a spool number comes round again. A file system may give the new file
// the freed inode at once; the size and time still tell it apart.
// The message archived, as POP3's DELE does, and a later one stored under its name.
void Reuse(const std::string& path, std::time_t age)
{
    // The part from the slash on is kept: "Mail/SMP1.sales" gives "/SMP1.sales", which is put
    // behind the history directory's name.
    ASSERT_TRUE(platform::MoveReplace(path, std::string(mail::kHistoryDir) + path.substr(path.find('/'))));
    ASSERT_TRUE(WriteFile(path, "Subject: a later message under the same name\r\n\r\nbody\r\n"));
    ASSERT_TRUE(storetest::SetModifiedTime(path, 1'000'000 + age));
}

// A file name alone doesn't identify a message. The old UID and its flags must go when another
// file takes the name, or a client would show its cached copy of the old message for the new one.
TEST_F(MailboxesTest, AFileThatTakesAMessagesNameIsANewMessageWithANewUidAndNoFlags)
{
    // The name reused while no mailbox was open (known from the base, or from the journal for
    // a message that came later), and between two refreshes of an open one.
    for (const bool open : {false, true}) {
        SCOPED_TRACE(open ? "open" : "restarted");
        ASSERT_EQ(std::system("rm -rf Imap Mail/* History/*"), 0);
        Put("Mail/SMP1.sales", 1);
        Put("Mail/SMP2.sales", 2);
        // Held in an optional so that the restart case can destroy the object and build another
        // within the same pass.
        std::optional<imap::Mailboxes> boxes(store);
        std::shared_ptr<imap::Mailbox> inbox = Open(*boxes, "INBOX");
        ASSERT_TRUE(inbox);
        // SMP1 and SMP2 are known from the first opening, while SMP3 arrives by a refresh, so the
        // two reused names cover both places a message can be recorded.
        Put("Mail/SMP3.sales", 3);
        ASSERT_TRUE(inbox->Refresh());
        for (std::size_t i = 0; i < 3; ++i)
            inbox->SetFlags(i, imap::kSeen, 0);
        ASSERT_TRUE(inbox->SaveChanges());
        if (!open) {
            // Both are let go before the files change, so nothing in memory can notice the
            // exchange and the saved list has to.
            inbox.reset();
            boxes.reset();
        }
        Reuse("Mail/SMP1.sales", 4);
        Reuse("Mail/SMP3.sales", 5);
        if (open) {
            ASSERT_TRUE(inbox->Refresh());
        } else {
            boxes.emplace(store);
            inbox = Open(*boxes, "INBOX");
            ASSERT_TRUE(inbox);
        }
        // SMP1 and SMP3 had UIDs 1 and 3 and come back as 4 and 5, in order of their new file
        // times. SMP2 was not touched and keeps both its UID and its flag.
        EXPECT_EQ(Uids(*inbox), "2:SMP2.sales 4:SMP1.sales 5:SMP3.sales");
        EXPECT_EQ(inbox->Messages()[0].flags, imap::kSeen);
        EXPECT_EQ(inbox->Messages()[1].flags, 0);
        EXPECT_EQ(inbox->Messages()[2].flags, 0);
        // And so they stay across a restart.
        inbox.reset();
        boxes.emplace(store);
        inbox = Open(*boxes, "INBOX");
        ASSERT_TRUE(inbox);
        EXPECT_EQ(Uids(*inbox), "2:SMP2.sales 4:SMP1.sales 5:SMP3.sales");
    }
}

// Archiving replaces the file of that name in History. Trash must then drop its old UID 1 and list
// the newcomer as 2, whichever way the file got there.
TEST_F(MailboxesTest, AnArchiveOverATrashMessageOfTheSameNameIsANewTrashMessage)
{
    // Into History by POP3's DELE (Trash finds it when it looks) and by IMAP's MOVE (Trash is
    // handed it by name).
    for (const bool byMove : {false, true}) {
        SCOPED_TRACE(byMove ? "MOVE" : "DELE");
        ASSERT_EQ(std::system("rm -rf Imap Mail/* History/*"), 0);
        Put("History/SMP1.sales", 1);
        imap::Mailboxes boxes(store);
        const auto inbox = Open(boxes, "INBOX");
        const auto trash = Open(boxes, "Trash");
        ASSERT_TRUE(inbox && trash);
        // Marks and saves the old Trash message as seen, so that a flag wrongly inherited by the
        // new one would show in the last check.
        trash->SetFlags(0, imap::kSeen, 0);
        ASSERT_TRUE(trash->SaveChanges());
        ASSERT_TRUE(WriteFile("Mail/SMP1.sales", "Subject: the spool number again\r\n\r\nbody\r\n"));
        ASSERT_TRUE(inbox->Refresh());
        inbox->SetFlags(0, imap::kFlagged, 0);
        if (byMove) {
            const imap::TrashMove moved = inbox->MoveToTrash({1}, *trash);
            ASSERT_TRUE(moved.outcome) << moved.outcome.Error().reason;
            EXPECT_EQ(moved.to, std::vector<std::uint32_t>{2});
        } else {
            ASSERT_EQ(storetest::ArchiveOutcome(store.Archive("SMP1.sales")), "moved");
            ASSERT_TRUE(trash->Refresh());
        }
        EXPECT_EQ(Uids(*trash), "2:SMP1.sales");
        // A move takes the message's flags along. The archive call of the store goes by file name
        // and carries none, so there the new Trash message starts with no flags.
        EXPECT_EQ(trash->Messages()[0].flags, byMove ? imap::kFlagged : 0);
    }
}

// The upgrade must be repeatable from any point of failure: after a save cut short, the next start
// has to read the same UIDs, flags and UIDVALIDITY as before.
TEST_F(MailboxesTest, AListOfTheVersionBeforeKeepsItsUidsAndFlagsAndTakesTheFilesFoundThoughTheFirstSaveFails)
{
    // The base and journal as the version before wrote them: no file identities. With its
    // journal whole (the upgrade appends to it) or torn (the upgrade rewrites the base).
    const std::string base = "IMAPUIDS 2 77 4 3 5\nK $Junk\n1 1 0 SMP1.sales\n2 5 1 SMP2.sales\n";
    const std::string journal = "IMAPLOG 5\n" + imap::MessageRecord({3, imap::kAnswered, 0, "SMP3.sales", {}}) +
                                imap::NextUidRecord(4);
    for (const bool torn : {false, true}) {
        SCOPED_TRACE(torn ? "torn" : "whole");
        Put("Mail/SMP1.sales", 1);
        Put("Mail/SMP2.sales", 2);
        Put("Mail/SMP3.sales", 3);
        // A crash at each write and sync of the upgrade's first save: the disk fails from there on.
        for (int failAt = 0;; ++failAt) {
            SCOPED_TRACE("failing at " + std::to_string(failAt));
            ASSERT_EQ(std::system("rm -rf Imap && mkdir -p Imap/sales"), 0);
            ASSERT_TRUE(WriteFile("Imap/sales/INBOX.uids", base));
            // The torn case ends in a few characters with no line end, as an append cut short
            // would leave it.
            ASSERT_TRUE(WriteFile("Imap/sales/INBOX.uids.log", journal + (torn ? "0123" : "")));
            int operations = 0;
            // Writes and syncs share one counter. With failAt 2 the first two operations succeed
            // and each later one fails, as on a disk that stops working and doesn't come back.
            const auto fails = [&] { return operations++ >= failAt; };
            bool upgraded = false;
            {
                const auto previousWrite = platform::SetWriteFaultHook(fails);
                const auto previousSync = platform::SetSyncFaultHook([&](platform::SyncTarget) { return fails(); });
                imap::Mailboxes boxes(store);
                upgraded = static_cast<bool>(boxes.Open(kUser, "INBOX"));
                platform::SetWriteFaultHook(previousWrite);
                platform::SetSyncFaultHook(previousSync);
            }
            // Opens again with a working disk. If the first opening failed, this one does the
            // upgrade from what was left behind; if it succeeded, this one reads the upgraded
            // list. The checks are the same for both.
            imap::Mailboxes boxes(store);
            const auto inbox = Open(boxes, "INBOX");
            ASSERT_TRUE(inbox);
            EXPECT_EQ(inbox->Validity(), 77u);
            EXPECT_EQ(inbox->NextUid(), 4u);
            EXPECT_EQ(inbox->RecentFloor(), 3u);
            EXPECT_EQ(inbox->Keywords(), std::vector<std::string>{"$Junk"});
            EXPECT_EQ(Uids(*inbox), "1:SMP1.sales 2:SMP2.sales 3:SMP3.sales");
            ASSERT_EQ(inbox->Messages().size(), 3u);
            EXPECT_EQ(inbox->Messages()[0].flags, imap::kSeen);
            EXPECT_EQ(inbox->Messages()[1].flags, imap::kSeen | imap::kFlagged);
            EXPECT_EQ(inbox->Messages()[1].keywords, 1u);
            EXPECT_EQ(inbox->Messages()[2].flags, imap::kAnswered);
            if (upgraded)
                break;
        }
        // The files were taken at the upgrade: one put in a message's place since is a new one.
        {
            imap::Mailboxes boxes(store);
            ASSERT_TRUE(Open(boxes, "INBOX"));
        }
        // Puts another file under SMP2's name after the upgrade. It must get UID 4 and no flags,
        // which works only if the upgrade recorded which file UID 2 stood for.
        Reuse("Mail/SMP2.sales", 4);
        imap::Mailboxes boxes(store);
        const auto inbox = Open(boxes, "INBOX");
        ASSERT_TRUE(inbox);
        EXPECT_EQ(Uids(*inbox), "1:SMP1.sales 3:SMP3.sales 4:SMP2.sales");
        EXPECT_EQ(inbox->Messages()[2].flags, 0);
        // With the journal whole, the base must still be the old text byte for byte. With it torn,
        // the base is written in the newer form but keeps the UIDVALIDITY 77, so clients can go on
        // using their UIDs.
        if (!torn)
            EXPECT_TRUE(ReadFile("Imap/sales/INBOX.uids") == base);  // the journal took the upgrade
        else
            EXPECT_TRUE(ReadFile("Imap/sales/INBOX.uids").starts_with("IMAPUIDS 3 77 "));
    }
}

}  // namespace
